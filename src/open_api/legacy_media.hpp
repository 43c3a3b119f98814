#pragma once
// The capture photos and uploads that the legacy interface keeps in the database, one row each as
// Base64, read back as their content type and bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"

namespace tessaro::open_api {

struct LegacyMedia {
    std::string mime_type;
    std::string bytes;
};

// Nothing when the organisation has no such row or its content does not decode to at least one byte;
// a database failure is handed back unchanged for the caller to answer.
db::DbResult<std::optional<LegacyMedia>> load_legacy_media(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int64_t media_id);

// A link to a file of the store, as punches keep it in their photo link: the media id and the link's
// hash in lower case (empty when the link has none).
struct LegacyFileLink {
    std::int64_t media_id = 0;
    std::string hash;
};

// Finds "/apikey.php/media/file/" anywhere in the text; the piece behind it up to the next "/" (and
// before any "?") must be a whole decimal number above 0. Reads nothing.
std::optional<LegacyFileLink> parse_legacy_file_url(std::string_view text);

}  // namespace tessaro::open_api
