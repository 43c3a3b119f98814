/*
 * Reads one department as JSON, inserts a new one, and decides which parent a department may hang
 * under. The parent decision goes from the request to a candidate id, then through a recursive
 * query that climbs from that candidate. It runs on the caller's executor, so it sees what that
 * transaction has already written. Loading takes the pool instead and therefore shows only
 * committed data, which is why writers load after their commit.
 */
#include "open_api/people/department_record.hpp"

#include <tuple>

#include "core/text.hpp"
#include "open_api/value_helpers.hpp"
#include "open_api/people/people_rules.hpp"

namespace tessaro::open_api::people {

namespace {

// The literals for room, default room, status and type sit between the parameters, so placeholder
// numbers do not match column positions: external_id is the eleventh column but $7. now() is fixed
// for a transaction, so create_time and last_time start out equal.
constexpr std::string_view kInsertDepartment = R"sql(
INSERT INTO vorn_common.think_department
       (org_num, oid, pid, name, description, sort, room_id, default_room, status, ruvodev_type, external_id,
        extra_json, create_time, last_time)
VALUES ($1, $2, $3, $4, $5, $6, '', 0, 1, '', $7, $8::jsonb, extract(epoch FROM now())::int,
        extract(epoch FROM now())::int)
RETURNING id::int)sql";

// The coalesce calls let the row be read into plain, non-optional types. The left join keeps a
// department without a parent row, whose parent external id then reads as an empty string. The
// joined parent must belong to the same organisation.
constexpr std::string_view kLoadDepartment = R"sql(
SELECT d.id::int, coalesce(d.pid, 0)::int, coalesce(p.external_id, ''), coalesce(d.name, ''),
       coalesce(d.description, ''), coalesce(d.sort, 0)::int, coalesce(d.status, 1)::int,
       coalesce(d.external_id, ''), coalesce(d.extra_json::text, '{}'), coalesce(d.last_time, 0)::bigint,
       (SELECT count(*) FROM vorn_common.think_admin a
         WHERE a.org_num = d.org_num AND a.department_id = d.id AND a.is_delete = 0 AND a.disable = 1
           AND a.status = 1)::int
  FROM vorn_common.think_department d
  LEFT JOIN vorn_common.think_department p ON p.id = d.pid AND p.org_num = d.org_num
 WHERE d.org_num = $1 AND d.id = $2)sql";

// Departments with another status do not match, so an external id held only by a deleted one
// counts as unknown.
constexpr std::string_view kActiveByExternalId = R"sql(
SELECT id::int FROM vorn_common.think_department
 WHERE org_num = $1 AND external_id = $2 AND status = 1
 LIMIT 1)sql";

// The walk starts at the candidate, which must be active, and climbs through the parents of any
// status; the duplicate-removing union ends it even on a loop already stored.
constexpr std::string_view kParentAllowed = R"sql(
WITH RECURSIVE tree AS (
    SELECT id, pid FROM vorn_common.think_department WHERE id = $1 AND org_num = $2 AND status = 1
    UNION
    SELECT d.id, d.pid FROM tree t JOIN vorn_common.think_department d ON d.id = t.pid AND d.org_num = $2
)
SELECT EXISTS (SELECT 1 FROM tree) AND NOT EXISTS (SELECT 1 FROM tree WHERE id = $3::int))sql";

}  // namespace

// A database failure and a missing row stay apart: the first is an error, the second a successful
// but empty optional.
OpenResult<std::optional<Json>> load_open_department(const db::DbPool& pool, std::int32_t org_num,
                                                     std::int32_t department_id) {
    // The types follow the select list of kLoadDepartment position by position, as do the names
    // bound below; a column added there must be added in both places.
    auto row = pool.query_opt<std::int32_t, std::int32_t, std::string, std::string, std::string, std::int32_t,
                              std::int32_t, std::string, std::string, std::int64_t, std::int32_t>(
        kLoadDepartment, org_num, department_id);
    if (!row) return std::unexpected(open_db_failure(row.error()));
    if (!*row) return std::optional<Json>();
    auto& [id, pid, parent_ext, name, description, sort, status, external_id, extra, updated, members] = **row;
    return std::optional<Json>(Json{{"id", id},
                                    {"pid", pid},
                                    {"parent_id", pid},
                                    {"parent_external_id", parent_ext},
                                    {"org_num", org_num},
                                    {"name", name},
                                    {"description", description},
                                    {"sort", sort},
                                    {"status", status},
                                    {"external_id", external_id},
                                    {"extra_json", parse_stored_extra_json(extra)},
                                    {"member_count", members},
                                    {"updated_at", updated}});
}

// With the chain 9 to 5 to 2, moving 5 under 9 walks {9, 5, 2}, finds 5 and answers false. A
// department is refused as its own parent too, because the walk includes its starting point.
// Without a department_id the comparison is with null and matches nothing, so only the candidate's
// own existence and status count.
db::DbResult<bool> parent_allowed(db::Executor& tx, std::int32_t org_num, std::int32_t parent_id,
                                  std::optional<std::int32_t> department_id) {
    return tx.query_one<bool>(kParentAllowed, parent_id, org_num, department_id);
}

OpenResult<std::int32_t> resolve_parent_department(db::Executor& tx, std::int32_t org_num, const ParentRequest& request) {
    std::int32_t candidate = 0;
    if (request.parent_id) {
        if (*request.parent_id < 0) return std::unexpected(open_failure(400, "INVALID_PARENT", "上级部门 ID 无效"));
        // Zero is the top level and has no row to check, so it must return before the walk, which
        // would refuse an id it cannot find.
        if (*request.parent_id == 0) return 0;
        candidate = *request.parent_id;
    } else {
        std::string external = text::trimmed(request.parent_external_id.value_or(""));
        if (external.empty()) return 0;
        auto found = tx.query_opt<std::int32_t>(kActiveByExternalId, org_num, external);
        if (!found) return std::unexpected(open_db_failure(found.error()));
        if (!*found) return 0;
        candidate = **found;
    }
    // A candidate found by external id is already known to be active, but it can still lie below
    // own_id, so both ways of naming a parent pass through this check.
    auto allowed = parent_allowed(tx, org_num, candidate, request.own_id);
    if (!allowed) return std::unexpected(open_db_failure(allowed.error()));
    if (!*allowed) return std::unexpected(open_failure(400, "INVALID_PARENT", "上级部门不存在或会形成循环引用"));
    return candidate;
}

db::DbResult<std::int32_t> insert_open_department(db::Executor& tx, std::int32_t org_num, const std::string& oid,
                                                  std::int32_t parent_id, const std::string& name,
                                                  const std::string& description, std::int32_t sort,
                                                  const std::string& external_id, const std::string& extra_json_text) {
    return tx.query_one<std::int32_t>(kInsertDepartment, org_num, oid, parent_id, name, description, sort, external_id,
                                      extra_json_text);
}

}  // namespace tessaro::open_api::people
