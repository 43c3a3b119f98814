#include "open_api/legacy_media.hpp"

#include "core/encoding.hpp"
#include "core/text.hpp"

namespace tessaro::open_api {

namespace {

constexpr std::string_view kSelectLegacyMedia = R"sql(
SELECT mime_type, data_base64 FROM attendance_native.legacy_media WHERE org_num = $1::int4 AND id = $2::int8
)sql";

}  // namespace

db::DbResult<std::optional<LegacyMedia>> load_legacy_media(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int64_t media_id) {
    auto row = pool.query_opt<std::string, std::string>(kSelectLegacyMedia, org_num, media_id);
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::optional<LegacyMedia>();
    auto& [mime, data] = **row;
    auto bytes = encoding::base64_decode(text::trim(data));
    if (!bytes || bytes->empty()) return std::optional<LegacyMedia>();
    return std::optional<LegacyMedia>(LegacyMedia{std::move(mime), std::move(*bytes)});
}

}  // namespace tessaro::open_api
