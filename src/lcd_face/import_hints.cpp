/*
 * Reads a JSON object that maps file names to quality verdicts into a map, and looks photos up in
 * it. Both sides lower-case the names, so the match ignores case.
 */
#include "lcd_face/import_hints.hpp"

#include "core/http/json_decode.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::lcd_face {

namespace {

struct HintRecord {
    std::string quality_status;
    std::optional<float> quality_score;
    std::optional<std::string> error_reason;
    TESSARO_FIELDS(HintRecord, quality_status, quality_score, error_reason)
};

}  // namespace

std::optional<ImportQualityHints> parse_quality_manifest(std::string_view text) {
    // The body reader's parser: keys given twice and nesting beyond its depth refuse the text.
    auto doc = http::parse_json_body_text(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    ImportQualityHints hints;
    for (const auto& [key, value] : doc->items()) {
        HintRecord record;
        json_decode::DecodeError err;
        // One malformed entry refuses the whole manifest, including the hints already read.
        if (!json_decode::decode(value, record, err)) return std::nullopt;
        // Keys that differ only in case, such as "A.jpg" and "a.jpg", fall together here, and the
        // one read later wins.
        hints[text::to_lower_unicode(key)] =
            ImportQualityHint{std::move(record.quality_status), record.quality_score, std::move(record.error_reason)};
    }
    return hints;
}

const ImportQualityHint* find_quality_hint(const ImportQualityHints& hints, std::string_view bare_name,
                                           std::string_view name) {
    // The bare name goes first, so its hint wins when both are present. The returned pointer
    // refers into hints and must not outlive it.
    for (auto key : {text::to_lower_unicode(bare_name), text::to_lower_unicode(name)})
        if (auto it = hints.find(key); it != hints.end()) return &it->second;
    return nullptr;
}

}  // namespace tessaro::lcd_face
