/*
 * Lists an organisation's active departments and creates, updates and soft-deletes single ones. A
 * write passes the manager check, opens a transaction, takes the department lock, and only then
 * reads the state its decisions rest on. The change and its audit entry are committed together;
 * the webhook event follows the commit, and create and update then reload the record for their
 * answer. The TRY macros return at the first failure, so a step that fails before the commit ends
 * the call with nothing committed.
 */
#include <algorithm>
#include <tuple>

#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/text.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/people/department_record.hpp"
#include "open_api/people/department_routes.hpp"
#include "open_api/people/people_rules.hpp"
#include "open_api/reference_resolvers.hpp"
#include "open_api/value_helpers.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::open_api::people {

namespace {

// The order uses the raw column while the output uses coalesce, so a department whose sort is null
// is reported with sort 0 yet listed after those that have a number.
constexpr std::string_view kListDepartments = R"sql(
SELECT d.id::int, coalesce(d.pid, 0)::int, coalesce(d.name, ''), coalesce(d.description, ''),
       coalesce(d.sort, 0)::int, coalesce(d.external_id, ''), coalesce(p.external_id, ''),
       coalesce(d.extra_json::text, '{}'), coalesce(d.last_time, 0)::bigint, coalesce(d.room_id, ''),
       coalesce(d.default_room, 0)::int,
       (SELECT count(*) FROM vorn_common.think_admin a
         WHERE a.org_num = $1 AND a.department_id = d.id AND a.is_delete = 0 AND a.disable = 1
           AND a.status = 1)::int
  FROM vorn_common.think_department d
  LEFT JOIN vorn_common.think_department p ON p.id = d.pid AND p.org_num = d.org_num
 WHERE d.org_num = $1 AND d.status = 1
 ORDER BY d.sort ASC NULLS LAST, d.id ASC)sql";

// Create uses this to choose between rewriting and inserting. Only active rows match, so an
// external id whose department was deleted leads to a new row, not a revival.
constexpr std::string_view kActiveByExternalId = R"sql(
SELECT id::int FROM vorn_common.think_department
 WHERE org_num = $1 AND external_id = $2 AND status = 1
 LIMIT 1)sql";

// Names compare without regard to case, and a null pid counts as 0, so both ways of storing the
// top level are one group of siblings. IS DISTINCT FROM matters when $4 is null: it is then true
// for every stored id and nobody is excluded, whereas <> would give null and the query would never
// find a clash.
constexpr std::string_view kSiblingNamed = R"sql(
SELECT EXISTS (
    SELECT 1 FROM vorn_common.think_department
     WHERE org_num = $1 AND status = 1 AND coalesce(pid, 0) = $2 AND lower(name) = lower($3)
       AND id IS DISTINCT FROM $4::int))sql";

// external_id is not set because the row was found by that very value.
constexpr std::string_view kRewrite = R"sql(
UPDATE vorn_common.think_department
   SET name = $3, description = $4, pid = $5, sort = $6, extra_json = $7::jsonb,
       last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

// The row stays locked until the transaction ends, so the values used as defaults for omitted
// members cannot change before the update. A null system_code counts as 0 and passes; rows with -1
// or a non-positive id give no result, the same as a missing row.
constexpr std::string_view kLockUpdatable = R"sql(
SELECT coalesce(pid, 0)::int, coalesce(name, ''), coalesce(description, ''), coalesce(sort, 0)::int
  FROM vorn_common.think_department
 WHERE id = $1 AND org_num = $2 AND id > 0 AND coalesce(system_code, 0) <> -1
   FOR UPDATE)sql";

// A null $7 or $8 keeps the stored value. The other columns have no such fallback, so the caller
// must pass them already merged with the stored row.
constexpr std::string_view kUpdate = R"sql(
UPDATE vorn_common.think_department
   SET name = $3, description = $4, pid = $5, sort = $6,
       external_id = coalesce($7::text, external_id),
       extra_json = coalesce($8::jsonb, extra_json),
       last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

constexpr std::string_view kHasChildren = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_department WHERE org_num = $1 AND pid = $2 AND status = 1))sql";

// This is broader than the member_count in the answers, which also asks for disable = 1 and status
// = 1. A department can show 0 members and still be refused deletion because of a member with
// another status.
constexpr std::string_view kHasMembers = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_admin WHERE org_num = $1 AND department_id = $2 AND is_delete = 0))sql";

// Stricter than kLockUpdatable: a row with a non-zero default_code can be updated but not deleted.
// The guards sit in the WHERE clause, so a protected row shows up as zero changed rows.
constexpr std::string_view kSoftDelete = R"sql(
UPDATE vorn_common.think_department
   SET status = 0, last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2 AND id > 0 AND coalesce(system_code, 0) <> -1 AND coalesce(default_code, 0) = 0)sql";

constexpr std::string_view kDepartmentChanged = "org.department.changed";

OpenFailure invalid(std::string_view message) { return open_failure(400, "INVALID_PARAMS", message); }

// Out-of-range values are pulled to the nearest end, not refused: -5 becomes 0 and 100000 becomes
// 99999.
std::int32_t clamp_sort(std::int32_t sort) { return std::clamp(sort, 0, 99999); }

// Must come before the parent, sibling, child and member checks. Their answers hold until the
// commit only as far as other department writers are waiting for this lock.
OpenResult<void> lock_departments(db::Executor& tx, std::int32_t org) {
    return step(db::acquire_advisory_lock(tx, db::LockScope::department(org)), "获取部门锁失败");
}

// Writes through the same transaction as the change, so a failed audit entry also stops the change
// from being committed.
OpenResult<void> audit(db::Executor& tx, std::int32_t org, std::int32_t actor, std::string_view action,
                       std::int32_t id) {
    return step(records::write_audit(tx, org, actor, action, id), "写入审计日志失败");
}

}  // namespace

// pid and parent_id carry the same value, and room_ids is the parsed form of the room_id string,
// so clients may read either shape.
OpenResult<OpenAnswer> list_open_departments_body(const OpenCall& call) {
    const std::int32_t org = call.key.org_num;
    auto rows = call.key.pool.query<std::int32_t, std::int32_t, std::string, std::string, std::int32_t, std::string,
                                    std::string, std::string, std::int64_t, std::string, std::int32_t, std::int32_t>(
        kListDepartments, org);
    if (!rows) return std::unexpected(open_failure(500, "DB_ERROR", "查询部门列表失败"));
    Json departments = Json::array();
    for (auto& [id, pid, name, description, sort, external, parent_external, extra, updated, room_id, default_room,
                members] : *rows) {
        departments.push_back(Json{{"id", id},
                                   {"pid", pid},
                                   {"parent_id", pid},
                                   {"parent_external_id", parent_external},
                                   {"org_num", org},
                                   {"name", name},
                                   {"description", description},
                                   {"sort", sort},
                                   {"external_id", external},
                                   {"extra_json", parse_stored_extra_json(extra)},
                                   {"updated_at", updated},
                                   {"room_id", room_id},
                                   {"room_ids", auth::parse_id_list(room_id)},
                                   {"default_room_id", default_room},
                                   {"member_count", members}});
    }
    return OpenAnswer{200, Json{{"departments", std::move(departments)}, {"ok", true}, {"org_num", org}}};
}

// Create doubles as an upsert: an external id that belongs to an active department rewrites it. A
// rewrite replaces the whole content, so an omitted description becomes empty, an omitted sort 0
// and an omitted parent the top level, unlike update, which keeps stored values.
OpenResult<OpenAnswer> create_open_department_body(const OpenCall& call, OpenDeptInput input) {
    auth::ResolvedIdentity identity = acting_identity(call);
    TRY_DO(check_department_manager(identity));
    std::string name = text::trimmed(input.name.value_or(""));
    if (name.empty() || text::char_count(name) > 100) return std::unexpected(invalid("部门名称须为 1–100 字"));
    std::string description = text::trimmed(input.description.value_or(""));
    if (text::char_count(description) > 100) return std::unexpected(invalid("部门描述不能超过 100 字"));
    // Absent, null and blank all end as an empty string, which skips the lookup below and
    // therefore leads to an insert.
    std::string external = text::trimmed(input.external_id.value_or(""));
    if (text::char_count(external) > 128) return std::unexpected(invalid("external_id 不能超过 128 字符"));
    TRY(auto extra, validate_extra_json(input.extra_json));
    std::string extra_text = default_extra_json_text(extra);
    const std::int32_t org = call.key.org_num;
    const db::DbPool& pool = call.key.pool;

    TRY(auto tx, db_step(pool.begin()));
    TRY_DO(lock_departments(tx, org));
    std::optional<std::int32_t> existing;
    if (!external.empty()) {
        TRY(existing, db_step(tx.query_opt<std::int32_t>(kActiveByExternalId, org, external)));
    }
    // Passing the existing id lets the cycle check refuse a rewrite that would hang the department
    // below itself; for a new department it is empty and there is nothing to exclude.
    TRY(std::int32_t parent,
        resolve_parent_department(tx, org, {input.parent_id, input.parent_external_id, existing}));
    std::int32_t sort = clamp_sort(input.sort.value_or(0));
    std::int32_t id = 0;
    if (existing) {
        id = *existing;
        TRY_DO(db_step(tx.exec(kRewrite, id, org, name, description, parent, sort, extra_text)));
    } else {
        // The check needs the resolved parent, since the same name is allowed under different
        // parents. The empty optional becomes null, so no row is exempt.
        TRY(bool taken, db_step(tx.query_one<bool>(kSiblingNamed, org, parent, name, std::optional<std::int32_t>())));
        if (taken) return std::unexpected(open_failure(409, "DEPARTMENT_EXISTS", "同一上级部门下已存在同名部门"));
        TRY(id, db_step(insert_open_department(tx, org, identity.oid, parent, name, description, sort,
                                                external, extra_text)));
    }
    bool created = !existing;
    TRY_DO(audit(tx, org, identity.user_id, created ? "departments.create" : "departments.update", id));
    TRY_DO(db_step(tx.commit()));

    // Raised only after the commit, so that no event announces a change that was never stored.
    platform_sync::enqueue_open_webhook_event(
        pool, org, kDepartmentChanged, id,
        Json{{"action", created ? "created" : "updated"}, {"department_id", id}, {"external_id", external}, {"name", name}});
    // The load goes through the pool, outside the finished transaction, and sees the new row only
    // because the commit came first.
    TRY(auto record, load_open_department(pool, org, id));
    return OpenAnswer{static_cast<std::uint16_t>(created ? 201 : 200),
                      Json{{"created", created}, {"department", id_json_object(std::move(record), id)}, {"ok", true}}};
}

// A partial update: omitted members are filled from the stored row, which is why the name check
// waits until that row has been read under the lock.
OpenResult<OpenAnswer> update_open_department_body(const OpenCall& call, std::string ref, OpenDeptInput input) {
    auth::ResolvedIdentity identity = acting_identity(call);
    TRY_DO(check_department_manager(identity));
    const std::int32_t org = call.key.org_num;
    const db::DbPool& pool = call.key.pool;
    // The reference is resolved before the lock is taken, so the row may change in between;
    // kLockUpdatable reads it again inside the transaction.
    TRY(std::int32_t id, resolve_department_ref(pool, org, DepartmentRef{.text = ref}));
    TRY(auto extra, validate_extra_json(input.extra_json));
    std::optional<std::string> external = trim_text(input.external_id);
    if (exceeds_128_chars(external)) return std::unexpected(invalid("external_id 不能超过 128 字符"));

    TRY(auto tx, db_step(pool.begin()));
    TRY_DO(lock_departments(tx, org));
    TRY(auto row, db_step(tx.query_opt<std::int32_t, std::string, std::string, std::int32_t>(kLockUpdatable, id, org)));
    if (!row) return std::unexpected(open_failure(404, "DEPARTMENT_NOT_FOUND", "部门不存在或为系统内置部门"));
    // These are references into row, not copies of its values.
    auto& [stored_parent, stored_name, stored_description, stored_sort] = *row;

    // A blank name means keep the stored one, but a description that is given and blank clears it,
    // because only its absence falls back to the stored text.
    std::string name = text::trimmed(input.name.value_or(""));
    if (name.empty()) name = stored_name;
    if (text::char_count(name) > 100) return std::unexpected(invalid("部门名称不能超过 100 字"));
    std::string description = input.description ? text::trimmed(*input.description) : stored_description;
    std::int32_t parent = stored_parent;
    // With neither member given the stored parent stays and is not checked again. A parent_id of
    // 0, or an external id that names no active department, moves the department to the top level.
    if (input.parent_id || input.parent_external_id) {
        TRY(parent, resolve_parent_department(tx, org, {input.parent_id, input.parent_external_id, id}));
    }
    std::int32_t sort = clamp_sort(input.sort.value_or(stored_sort));
    // Excluding its own id lets a department keep its name. Using the new parent means that a move
    // is checked against the siblings at its destination.
    TRY(bool taken, db_step(tx.query_one<bool>(kSiblingNamed, org, parent, name, std::optional<std::int32_t>(id))));
    if (taken) return std::unexpected(open_failure(409, "DEPARTMENT_EXISTS", "同一上级部门下已存在同名部门"));
    TRY_DO(db_step(tx.exec(kUpdate, id, org, name, description, parent, sort, external, extra)));
    TRY_DO(audit(tx, org, identity.user_id, "departments.update", id));
    TRY_DO(db_step(tx.commit()));

    platform_sync::enqueue_open_webhook_event(pool, org, kDepartmentChanged, id,
                                              Json{{"action", "updated"}, {"department_id", id}, {"name", name}});
    TRY(auto record, load_open_department(pool, org, id));
    return OpenAnswer{200, Json{{"department", id_json_object(std::move(record), id)}, {"ok", true}}};
}

// Refusals come in a fixed order: active children, then members, then protected departments. A
// protected department that still has children is therefore answered with 409, not 403.
OpenResult<OpenAnswer> delete_open_department_body(const OpenCall& call, std::string ref) {
    auth::ResolvedIdentity identity = acting_identity(call);
    TRY_DO(check_department_manager(identity));
    const std::int32_t org = call.key.org_num;
    const db::DbPool& pool = call.key.pool;
    TRY(std::int32_t id, resolve_department_ref(pool, org, DepartmentRef{.text = ref}));

    TRY(auto tx, db_step(pool.begin()));
    TRY_DO(lock_departments(tx, org));
    // Only active children count, so departments already soft-deleted do not block their former
    // parent.
    TRY(bool children, db_step(tx.query_one<bool>(kHasChildren, org, id)));
    if (children)
        return std::unexpected(open_failure(409, "DEPARTMENT_HAS_CHILDREN", "该部门下仍有子部门，请先迁移或删除子部门"));
    TRY(bool members, db_step(tx.query_one<bool>(kHasMembers, org, id)));
    if (members)
        return std::unexpected(open_failure(409, "DEPARTMENT_HAS_MEMBERS", "该部门下仍有在编员工，请先调岗后再删除"));
    // The number of changed rows is the only sign that the guards in kSoftDelete held the row
    // back, so it must be tested before the audit entry is written.
    TRY(std::uint64_t changed, db_step(tx.exec(kSoftDelete, id, org)));
    if (changed == 0) return std::unexpected(open_failure(403, "FORBIDDEN", "不能删除系统默认或内置部门"));
    TRY_DO(audit(tx, org, identity.user_id, "departments.delete", id));
    TRY_DO(db_step(tx.commit()));

    platform_sync::enqueue_open_webhook_event(pool, org, kDepartmentChanged, id,
                                              Json{{"action", "deleted"}, {"department_id", id}});
    return OpenAnswer{200, Json{{"deleted", true}, {"id", id}, {"ok", true}}};
}

}  // namespace tessaro::open_api::people
