/*
 * Finds the media id and hash in a legacy file link, and reads a stored media row back as raw
 * bytes. Parsing touches no database, so a caller can take the id from the parser and hand it to
 * the loader together with the organisation number. The loader keeps a database failure apart from
 * an empty result.
 */
#include "open_api/legacy_media.hpp"

#include <charconv>

#include "core/encoding.hpp"
#include "core/text.hpp"

namespace tessaro::open_api {

namespace {

constexpr std::string_view kSelectLegacyMedia = R"sql(
SELECT mime_type, data_base64 FROM attendance_native.legacy_media WHERE org_num = $1::int4 AND id = $2::int8
)sql";

}  // namespace

std::optional<LegacyFileLink> parse_legacy_file_url(std::string_view text) {
    constexpr std::string_view kMarker = "/apikey.php/media/file/";
    auto at = text.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + kMarker.size());
    // The query is cut off first, so a "/" inside it can't reach the id or the hash: "42/AbC?x=1"
    // gives id 42 and hash "abc".
    rest = rest.substr(0, rest.find('?'));
    std::string_view first = rest.substr(0, rest.find('/'));
    std::string_view digits = first;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t id = 0;
    // std::from_chars accepts a minus but no plus, hence the skipped "+". "-5" parses and is then
    // refused by the id check; a number beyond 64 bits is refused through ec.
    auto [end, ec] = std::from_chars(first.data() + (first.front() == '+' ? 1 : 0), first.data() + first.size(), id);
    if (ec != std::errc() || end != first.data() + first.size() || id <= 0) return std::nullopt;
    LegacyFileLink link{id, {}};
    if (first.size() < rest.size()) {
        std::string_view after = rest.substr(first.size() + 1);
        link.hash = text::to_lower_ascii(after.substr(0, after.find('/')));
    }
    return link;
}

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
