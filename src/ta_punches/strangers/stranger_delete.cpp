/*
 * Deletes captures by id for the caller's organisation and answers with how many captures and
 * pictures went. Both handlers resolve the caller, read the input, test the manage permission and
 * then share delete_stranger_captures, which works in a single transaction: captures first, then
 * their unlinked pictures, then the audit row. An unreadable id or body is therefore answered
 * before a missing permission.
 */
#include "ta_punches/strangers/stranger_delete.hpp"

#include <optional>
#include <string>
#include <tuple>

#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/strangers/capture_media.hpp"
#include "ta_punches/strangers/stranger_access.hpp"

namespace tessaro::ta::strangers {

namespace {

constexpr std::string_view kDeleteCaptures = R"sql(
DELETE FROM attendance_native.stranger_captures WHERE org_num = $1::int4 AND id = ANY($2::int8[])
RETURNING id, media_id, snapshot_url
)sql";

constexpr ApiError kCaptureMissing{404, "陌生人抓拍记录不存在"};
constexpr ApiError kNothingSelected{400, "请至少选择一条要删除的记录"};
constexpr std::size_t kMaxBatch = 200;

struct BatchDeleteStrangersInput {
    std::vector<std::int64_t> ids;
    TESSARO_FIELDS(BatchDeleteStrangersInput, ids)
};

Json deletion_json(const DeletedCaptures& d) {
    return Json{{"ok", true}, {"deleted", d.captures}, {"deleted_media", d.media}};
}

}  // namespace

Result<DeletedCaptures> delete_stranger_captures(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                                 const std::vector<std::int64_t>& ids) {
    TRY(db::Tx tx, pool.begin());
    // RETURNING hands back the rows really deleted, so unknown ids, repeats and ids of another
    // organisation add nothing to the count or to the picture candidates.
    TRY(auto rows, (tx.query<std::int64_t, std::optional<std::int64_t>, std::string>(kDeleteCaptures, who.org_num, ids)));
    std::vector<std::int64_t> candidates;
    for (const auto& [id, media_id, snapshot_url] : rows)
        if (auto m = capture_media_link(media_id, snapshot_url)) candidates.push_back(*m);
    TRY(std::int64_t media, delete_orphaned_capture_media(tx, who.org_num, std::move(candidates)));
    const auto deleted = static_cast<std::int64_t>(rows.size());
    if (deleted > 0) {
        TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "ta.stranger.delete", deleted));
    }
    // Reached only when every step before has succeeded; an earlier error returns without a
    // commit.
    TRY_DO(tx.commit());
    return DeletedCaptures{deleted, media};
}

Result<http::Response> delete_stranger(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_stranger_manage(who));
    TRY(DeletedCaptures deleted, delete_stranger_captures(pool, who, {id}));
    // A single id that deleted nothing is a 404, while the batch route reports a count of 0.
    if (deleted.captures == 0) return std::unexpected(kCaptureMissing);
    return json_response(deletion_json(deleted));
}

Result<http::Response> batch_delete_strangers(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(BatchDeleteStrangersInput in, http::read_json<BatchDeleteStrangersInput>(req));
    TRY_DO(require_stranger_manage(who));
    std::vector<std::int64_t> ids;
    for (std::int64_t id : in.ids) {
        // The limit counts the ids kept, not those read: 0 and negative ids use up no place,
        // repeats do, and reading stops once 200 are kept.
        if (ids.size() == kMaxBatch) break;
        if (id > 0) ids.push_back(id);
    }
    if (ids.empty()) return std::unexpected(kNothingSelected);
    TRY(DeletedCaptures deleted, delete_stranger_captures(pool, who, ids));
    return json_response(deletion_json(deleted));
}

}  // namespace tessaro::ta::strangers
