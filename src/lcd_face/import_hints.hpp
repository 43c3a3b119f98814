#pragma once
// The quality hints that the browser may send beside a face archive: a JSON object from file names
// (a photo's bare name or its path in the archive) to the verdict of its own quality check. Keys are
// lower-cased when read. A manifest that is not such an object is dropped whole, without a word, and
// the import runs as if none had come.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::lcd_face {

struct ImportQualityHint {
    std::string quality_status;
    std::optional<float> quality_score;
    std::optional<std::string> error_reason;
};

using ImportQualityHints = std::map<std::string, ImportQualityHint>;

// The hints of one manifest field, or none when the text is not a manifest.
std::optional<ImportQualityHints> parse_quality_manifest(std::string_view text);

// The hint of a photo: by its lower-cased bare name, else by its lower-cased whole name.
const ImportQualityHint* find_quality_hint(const ImportQualityHints& hints, std::string_view bare_name,
                                           std::string_view name);

}  // namespace tessaro::lcd_face
