#pragma once
// The capture photos and uploads that the legacy interface keeps in the database, one row each as
// Base64, read back as their content type and bytes.

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace tessaro::open_api
