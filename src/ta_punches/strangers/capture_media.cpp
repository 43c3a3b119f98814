/*
 * Deletes stored pictures once nothing in the organisation links to them any more. Callers turn
 * each deleted capture into a picture id with capture_media_link and hand the ids over; the list
 * then shrinks through lookups over captures, punches and the review queue, and what is left is
 * deleted. The captures must already be gone in the same transaction, since a capture still in its
 * table would keep its own picture.
 */
#include "ta_punches/strangers/capture_media.hpp"

#include <algorithm>
#include <set>

#include "core/auth/identity.hpp"
#include "open_api/legacy_media.hpp"

namespace tessaro::ta::strangers {

namespace {

// The ids among the candidates ($2, decimal texts) that the links of a table name. Only links that
// hold the marker are taken apart; every occurrence of the marker in a link counts.
constexpr std::string_view kLinkedByCaptures = R"sql(
SELECT media_id::text FROM attendance_native.stranger_captures
WHERE org_num = $1::int4 AND media_id = ANY($3::int8[])
UNION
SELECT r.m[1] FROM attendance_native.stranger_captures t
CROSS JOIN LATERAL regexp_matches(t.snapshot_url, '/apikey\.php/media/file/\+?0*([0-9]+)(?=[/?]|$)', 'g') AS r(m)
WHERE t.org_num = $1::int4 AND strpos(t.snapshot_url, '/apikey.php/media/file/') > 0 AND r.m[1] IN (SELECT unnest($2::text[]))
)sql";

constexpr std::string_view kLinkedByPunches = R"sql(
SELECT r.m[1] FROM attendance_native.punches t
CROSS JOIN LATERAL regexp_matches(t.snapshot_url, '/apikey\.php/media/file/\+?0*([0-9]+)(?=[/?]|$)', 'g') AS r(m)
WHERE t.org_num = $1::int4 AND strpos(t.snapshot_url, '/apikey.php/media/file/') > 0 AND r.m[1] IN (SELECT unnest($2::text[]))
)sql";

constexpr std::string_view kLinkedByReviewQueue = R"sql(
SELECT r.m[1] FROM attendance_native.legacy_identify_review_queue t
CROSS JOIN LATERAL regexp_matches(t.snapshot_url, '/apikey\.php/media/file/\+?0*([0-9]+)(?=[/?]|$)', 'g') AS r(m)
WHERE t.org_num = $1::int4 AND strpos(t.snapshot_url, '/apikey.php/media/file/') > 0 AND r.m[1] IN (SELECT unnest($2::text[]))
)sql";

constexpr std::string_view kDeleteMedia =
    "DELETE FROM attendance_native.legacy_media WHERE org_num = $1::int4 AND id = ANY($2::int8[])";

// The regexp skips a plus sign and leading zeros, so a link ending in /file/+0012 yields "12", the
// same text std::to_string gives for 12. That is why ids and links can be compared as text.
std::vector<std::string> as_texts(const std::vector<std::int64_t>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) out.push_back(std::to_string(id));
    return out;
}

// Drops from `ids` those that the statement finds linked.
db::DbResult<void> drop_linked(db::Executor& tx, std::string_view sql, std::int32_t org_num,
                               std::vector<std::int64_t>& ids, bool with_id_column) {
    if (ids.empty()) return {};
    // The captures statement alone has a $3, the numeric ids for its media_id column; the others
    // stop at $2, so the flag must agree with the statement passed.
    auto linked = with_id_column ? tx.query<std::string>(sql, org_num, as_texts(ids), ids)
                                 : tx.query<std::string>(sql, org_num, as_texts(ids));
    if (!linked) return std::unexpected(std::move(linked).error());
    std::set<std::string> named(linked->begin(), linked->end());
    std::erase_if(ids, [&](std::int64_t id) { return named.contains(std::to_string(id)); });
    return {};
}

}  // namespace

std::optional<std::int64_t> capture_media_link(const std::optional<std::int64_t>& media_id,
                                               const std::string& snapshot_url) {
    // The media id wins even when the link names another picture. An id of 0 or below passes here
    // and is dropped by delete_orphaned_capture_media.
    if (media_id) return media_id;
    if (auto link = open_api::parse_legacy_file_url(snapshot_url)) return link->media_id;
    return std::nullopt;
}

db::DbResult<std::int64_t> delete_orphaned_capture_media(db::Executor& tx, std::int32_t org_num,
                                                         std::vector<std::int64_t> ids) {
    std::erase_if(ids, [](std::int64_t id) { return id <= 0; });
    auth::sort_unique_ids(ids);
    if (ids.empty()) return 0;
    // Each lookup gets the ids the one before has left and returns at once when there are none.
    // All must succeed before the delete: an error ends the work with no media row removed.
    if (auto r = drop_linked(tx, kLinkedByCaptures, org_num, ids, true); !r) return std::unexpected(r.error());
    if (auto r = drop_linked(tx, kLinkedByPunches, org_num, ids, false); !r) return std::unexpected(r.error());
    if (auto r = drop_linked(tx, kLinkedByReviewQueue, org_num, ids, false); !r) return std::unexpected(r.error());
    if (ids.empty()) return 0;
    auto deleted = tx.exec(kDeleteMedia, org_num, ids);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return static_cast<std::int64_t>(*deleted);
}

}  // namespace tessaro::ta::strangers
