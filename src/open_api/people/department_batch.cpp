/*
 * Creates or updates up to 500 departments of one organisation in a single transaction, under the
 * organisation's department lock. The first pass checks and writes the items in order; parents
 * named by external id wait for a second pass, when the whole batch has ids. An item that breaks a
 * rule, or whose link fails in the database, is reported in its result while the others go on. A
 * database error in the first pass ends the call before the commit.
 */
#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "core/db/locks.hpp"
#include "core/text.hpp"
#include "open_api/people/department_record.hpp"
#include "open_api/people/department_routes.hpp"
#include "open_api/people/people_rules.hpp"
#include "open_api/value_helpers.hpp"
#include "platform_sync/open_webhooks.hpp"

namespace tessaro::open_api::people {

namespace {

constexpr std::size_t kMaxItems = 500;

// Inactive departments are left out, so an external id held by one of them counts as unknown here
// and its item goes to the insert.
constexpr std::string_view kExternalIds = R"sql(
SELECT id::int, external_id FROM vorn_common.think_department
 WHERE org_num = $1 AND status = 1 AND external_id <> '')sql";

// A null parent counts as 0, so a parent of 0 searches the top level. Names match without regard
// to case.
constexpr std::string_view kTopByName = R"sql(
SELECT id::int FROM vorn_common.think_department
 WHERE org_num = $1 AND coalesce(pid, 0) = $2 AND lower(name) = lower($3) AND status = 1
 LIMIT 1)sql";

// A parent of 0 keeps the stored one, so an item without parent_id doesn't move to the top level.
// The external id isn't touched.
constexpr std::string_view kUpdateItem = R"sql(
UPDATE vorn_common.think_department
   SET name = $3, description = $5, sort = $6, extra_json = $7::jsonb,
       pid = CASE WHEN $4 > 0 THEN $4 ELSE pid END,
       last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

constexpr std::string_view kLink = R"sql(
UPDATE vorn_common.think_department SET pid = $1, last_time = extract(epoch FROM now())::int
 WHERE id = $2 AND org_num = $3)sql";

constexpr std::string_view kLinkSavepoint = "SAVEPOINT department_link";
constexpr std::string_view kLinkRelease = "RELEASE SAVEPOINT department_link";
constexpr std::string_view kLinkUndo = "ROLLBACK TO SAVEPOINT department_link";

// A parent link put off to the second pass. The index is the item's place in the input and also in
// results, because each item adds exactly one result.
struct Link {
    std::size_t index = 0;
    std::int32_t department_id = 0;
    std::string parent_external_id;
};

Json refusal(std::size_t index, const std::string& external, std::string_view code, std::string_view message) {
    return Json{{"code", code}, {"error", message}, {"external_id", external}, {"index", index}, {"ok", false}};
}

// Hangs one department under the parent named by external id, inside a savepoint of its own: a failed
// statement then undoes only this link and leaves the transaction usable for the rest of the batch.
// Returns the database's failure, if any; a link the cycle test refuses is no failure.
std::optional<db::DbError> link_parent(db::Executor& tx, std::int32_t org, std::int32_t department_id,
                                       std::int32_t parent_id) {
    if (auto begun = tx.exec(kLinkSavepoint); !begun) return begun.error();
    auto linked = [&]() -> db::DbResult<void> {
        auto allowed = parent_allowed(tx, org, parent_id, department_id);
        if (!allowed) return std::unexpected(allowed.error());
        if (!*allowed) return {};
        auto changed = tx.exec(kLink, parent_id, department_id, org);
        if (!changed) return std::unexpected(changed.error());
        return {};
    }();
    // Rolling back to a savepoint keeps the savepoint itself, so it is released too before the
    // next link reuses the name. The error that caused the rollback is the one returned.
    if (!linked) {
        (void)tx.exec(kLinkUndo);
        (void)tx.exec(kLinkRelease);
        return linked.error();
    }
    if (auto released = tx.exec(kLinkRelease); !released) return released.error();
    return std::nullopt;
}

}  // namespace

OpenResult<OpenAnswer> batch_upsert_open_departments_body(const auth::ResolvedIdentity& identity,
                                                          std::int32_t org, const std::vector<OpenDeptInput>& items,
                                                          const db::DbPool& pool) {
    TRY_DO(check_department_manager(identity));
    if (items.empty() || items.size() > kMaxItems)
        return std::unexpected(open_failure(400, "INVALID_PARAMS", "单批部门数量须为 1–500 条"));

    TRY(auto tx, db_step(pool.begin()));
    // Taken before the external ids are read, so the map can't go stale through another writer
    // that takes the same lock.
    TRY_DO(step(db::acquire_advisory_lock(tx, db::LockScope::department(org)), "获取部门锁失败"));
    TRY(auto known, db_step(tx.query<std::int32_t, std::string>(kExternalIds, org)));
    std::map<std::string, std::int32_t> by_external;
    for (auto& [id, external] : known) by_external[external] = id;

    std::int64_t created = 0, updated = 0, failed = 0;
    std::vector<Json> results;
    results.reserve(items.size());
    std::vector<Link> links;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const OpenDeptInput& item = items[index];
        std::string name = text::trimmed(item.name.value_or(""));
        std::string external = text::trimmed(item.external_id.value_or(""));
        std::string description = text::trimmed(item.description.value_or(""));
        std::int32_t parent = item.parent_id && *item.parent_id > 0 ? *item.parent_id : 0;
        // Out-of-range values are pulled in, not refused: -5 becomes 0 and 120000 becomes 99999.
        // An absent sort is 0, on an update too.
        std::int32_t sort = std::clamp(item.sort.value_or(0), 0, 99999);
        std::string parent_external = text::trimmed(item.parent_external_id.value_or(""));

        if (name.empty() || text::char_count(name) > 100) {
            ++failed;
            results.push_back(refusal(index, external, "INVALID_PARAMS", "部门名称不能为空且不超过 100 字"));
            continue;
        }
        auto extra = validate_extra_json(item.extra_json);
        if (!extra) {
            ++failed;
            results.push_back(refusal(index, external, extra.error().code, extra.error().message));
            continue;
        }
        std::string extra_text = default_extra_json_text(*extra);

        std::optional<std::int32_t> found;
        // An item with an external id is matched by that alone; an unknown one leads to the insert
        // even where the name already exists under that parent.
        if (!external.empty()) {
            if (auto it = by_external.find(external); it != by_external.end()) found = it->second;
        } else {
            TRY(found, db_step(tx.query_opt<std::int32_t>(kTopByName, org, parent, name)));
        }
        // A parent given by id is held to the same rule as every other department writer: an active
        // department of the organisation that does not lie below the item itself.
        if (parent > 0) {
            // For a new item found is empty, as there is no department yet that the parent could
            // lie below.
            TRY(bool allowed, db_step(parent_allowed(tx, org, parent, found)));
            if (!allowed) {
                ++failed;
                results.push_back(refusal(index, external, "INVALID_PARENT", "上级部门不存在或会形成循环引用"));
                continue;
            }
        }

        std::int32_t id = 0;
        std::string_view action;
        if (found) {
            id = *found;
            TRY_DO(db_step(tx.exec(kUpdateItem, id, org, name, parent, description, sort, extra_text)));
            ++updated;
            action = "updated";
        } else {
            TRY(id, db_step(insert_open_department(tx, org, identity.oid, parent, name, description, sort,
                                                    external, extra_text)));
            ++created;
            action = "created";
        }
        // Makes the id visible to later items and to the second pass: an external id repeated
        // within the batch updates the department that its first item wrote.
        if (!external.empty()) by_external[external] = id;
        if (!parent_external.empty()) links.push_back(Link{index, id, parent_external});
        results.push_back(
            Json{{"action", action}, {"external_id", external}, {"id", id}, {"index", index}, {"ok", true}});
    }

    // Runs after the loop so that a parent may come later than its child: item 0 can name "B"
    // though item 1 creates it. A link made here replaces a parent set through parent_id.
    for (const Link& link : links) {
        auto it = by_external.find(link.parent_external_id);
        if (it == by_external.end()) continue;
        std::int32_t parent = it->second;
        if (parent < 1 || parent == link.department_id) continue;
        auto failure = link_parent(tx, org, link.department_id, parent);
        if (!failure) continue;
        // The item's own write stands; its parent does not. Its result says so, with the id of the
        // department that was kept.
        Json& result = results[link.index];
        (result["action"] == "created" ? created : updated) -= 1;
        // With 3 created and none failed, one failed link gives 2 created and 1 failed, so the
        // three counts still add up to the number of items.
        ++failed;
        OpenFailure db = open_db_failure(*failure);
        result = Json{{"code", db.code},
                      {"error", db.message},
                      {"external_id", result["external_id"]},
                      {"id", link.department_id},
                      {"index", link.index},
                      {"ok", false}};
    }
    TRY_DO(db_step(tx.commit()));

    // Queued after the commit, with counts already corrected for failed links.
    platform_sync::enqueue_open_webhook_event(pool, org, "org.department.changed", org,
                                              Json{{"action", "batch_upsert"}, {"created", created}, {"updated", updated}});
    return OpenAnswer{200, Json{{"created", created},
                                {"failed", failed},
                                {"ok", failed == 0},
                                {"results", std::move(results)},
                                {"updated", updated}}};
}

}  // namespace tessaro::open_api::people
