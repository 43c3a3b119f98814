/*
 * Creates or changes one department of the caller's organisation. Both routes check permission,
 * read the body and pass it to save_department, which inserts when it gets no id and updates
 * otherwise. Inside one transaction it takes the organisation's department lock, checks the
 * version, parent, sibling name and rooms, then writes the row and its audit entry. Any refusal
 * returns before the commit. Optional values left out of an update mostly keep what is stored,
 * while an insert replaces them with defaults.
 */
#include "departments/department_save.hpp"

#include <algorithm>
#include <tuple>

#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::departments {

namespace {

constexpr ApiError kStaleDepartment{409, "部门已被更新，请重新打开核对"};
constexpr ApiError kBadParent{400, "上级部门不可用，或会形成循环"};
constexpr ApiError kSiblingName{409, "同一上级下已有同名部门"};
constexpr ApiError kRoomUnavailable{400, "所选区域配置已不可用"};
constexpr ApiError kDefaultRoomUnavailable{400, "默认区域配置不可用"};

// Only ordinary departments with a positive id are the console's to change; the built-in default
// department and system departments never are.
constexpr std::string_view kLockEditable = R"sql(
SELECT coalesce(pid, 0)::int, room_id, xmin::text
  FROM vorn_common.think_department
 WHERE id = $1 AND org_num = $2
   AND id > 0 AND coalesce(system_code, 0) <> -1 AND coalesce(default_code, 0) = 0
   FOR UPDATE)sql";

// True when the walk up from the new parent finds the parent at all and never meets the department
// itself; the duplicate-removing union ends the walk even on a loop already stored.
constexpr std::string_view kParentAllowed = R"sql(
WITH RECURSIVE tree AS (
    SELECT id, pid FROM vorn_common.think_department WHERE id = $1 AND org_num = $2
    UNION
    SELECT d.id, d.pid FROM tree t JOIN vorn_common.think_department d ON d.id = t.pid AND d.org_num = $2
)
SELECT EXISTS (SELECT 1 FROM tree) AND NOT EXISTS (SELECT 1 FROM tree WHERE id = $3::int))sql";

// Ignores letter case, so "Sales" and "SALES" clash under one parent, and a null pid counts as 0.
// On creation $4 is null and every sibling is compared; on update the department itself is left
// out.
constexpr std::string_view kSiblingNamed = R"sql(
SELECT EXISTS (
    SELECT 1 FROM vorn_common.think_department
     WHERE org_num = $1 AND coalesce(pid, 0) = $2 AND lower(name) = lower($3) AND id IS DISTINCT FROM $4::int))sql";

// Disabled rooms are read too, because the caller must tell them from rooms that are gone. The
// share lock keeps the rooms from being changed or deleted before commit, and the order by id
// makes the lists fit for binary search.
constexpr std::string_view kLockRooms = R"sql(
SELECT id::int, coalesce(disabled, 0)::smallint
  FROM ruvodev_dingding.think_room
 WHERE org_num = $1
 ORDER BY id
   FOR SHARE)sql";

// The room must be in the list passed as $3, which is the one about to be stored and not
// necessarily the one in the table. Its area must exist and be enabled, and both rows stay
// share-locked until the transaction ends.
constexpr std::string_view kLockDefaultRoom = R"sql(
SELECT r.id::int
  FROM ruvodev_dingding.think_room r
  JOIN ruvodev_dingding.think_area a ON a.id = r.area_id AND a.org_num = r.org_num
 WHERE r.id = $1 AND r.org_num = $2 AND r.disabled = 0 AND r.enable = 1 AND r.usable = 1 AND a.disabled = 0
   AND ruvodev_native.room_is_assigned($3, r.id)
   FOR SHARE OF r, a)sql";

// A default room that falls out of a new room list is cleared unless a default is sent.
constexpr std::string_view kUpdateDepartment = R"sql(
UPDATE vorn_common.think_department
   SET name = $3, description = $4, pid = $5, sort = $6,
       room_id = coalesce($7::text, room_id),
       status = coalesce($8::smallint, status),
       default_room = CASE WHEN $9::int IS NOT NULL THEN $9::int
                           WHEN $7::text IS NOT NULL AND NOT ruvodev_native.room_is_assigned($7::text, default_room)
                           THEN 0
                           ELSE default_room END,
       last_time = extract(epoch FROM now())::int,
       ruvodev_type = coalesce($10::text, ruvodev_type)
 WHERE id = $1 AND org_num = $2)sql";

constexpr std::string_view kInsertDepartment = R"sql(
INSERT INTO vorn_common.think_department
       (name, description, pid, sort, room_id, org_num, oid, default_room, status, create_time, last_time, ruvodev_type)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::smallint, extract(epoch FROM now())::int, extract(epoch FROM now())::int, $10)
RETURNING id::int)sql";

// The list must be in ascending order; the enabled and disabled lists are, since kLockRooms
// returns rooms by id.
bool contains(const std::vector<std::int32_t>& sorted, std::int32_t id) {
    return std::binary_search(sorted.begin(), sorted.end(), id);
}

// The room list to write, or none to keep the stored text. Sent rooms replace the enabled part of the
// list; assignments to disabled rooms survive; ids of rooms that no longer exist drop out.
Result<std::optional<std::string>> new_room_text(db::Executor& tx, std::int32_t org, bool creating,
                                                 const std::optional<std::string>& stored,
                                                 const std::optional<std::vector<std::int32_t>>& sent) {
    TRY(auto rooms, (tx.query<std::int32_t, std::int16_t>(kLockRooms, org)));
    std::vector<std::int32_t> enabled, disabled;
    for (auto [id, off] : rooms) (off == 0 ? enabled : disabled).push_back(id);
    std::vector<std::int32_t> stored_ids = auth::parse_id_list(stored.value_or(""));
    // With rooms 1, 2, 4 enabled, 3 disabled and 1, 3, 9 stored, sending 4, 2 gives 2, 3, 4. Room
    // 1 goes because it was not sent again, 3 stays because it is disabled, and 9 goes because it
    // no longer exists. Sending 3 itself is refused, even though it is stored.
    if (sent) {
        std::vector<std::int32_t> ids = *sent;
        auth::sort_unique_ids(ids);
        for (auto id : ids)
            if (!contains(enabled, id)) return std::unexpected(kRoomUnavailable);
        for (auto id : stored_ids)
            if (contains(disabled, id)) ids.push_back(id);
        // Sorted again because the disabled ids were appended at the end.
        auth::sort_unique_ids(ids);
        return std::optional<std::string>(auth::join_id_list(ids));
    }
    // A new department has no stored text to keep, so the answer is an empty list and not none.
    if (creating) return std::optional<std::string>(std::string());
    // No rooms were sent for an existing department, so its list is only tidied: stored 1, 3, 9
    // from the example above becomes 1, 3.
    std::vector<std::int32_t> kept;
    for (auto id : stored_ids)
        if (contains(enabled, id) || contains(disabled, id)) kept.push_back(id);
    auth::sort_unique_ids(kept);
    std::string text = auth::join_id_list(kept);
    // The texts are compared, not the ids, so a stored list in another order or with duplicates is
    // rewritten as well. A null column never matches and also gets a text.
    if (stored && *stored == text) return std::optional<std::string>();
    return std::optional<std::string>(std::move(text));
}

}  // namespace

// The stored words differ from those in JSON: "single" is written as "norepeat". The return after
// the switch covers a value outside the enumerators, which is treated as None.
std::string_view BookingAccess::stored() const {
    switch (kind) {
        case Kind::All: return "norepeat,repeat";
        case Kind::Single: return "norepeat";
        case Kind::Repeat: return "repeat";
        case Kind::None: return "no";
    }
    return "no";
}

// Words must match exactly, including case, so "All" is refused. On failure out is left as it was
// and err holds the message.
bool BookingAccess::decode_json(const Json& j, BookingAccess& out, json_decode::DecodeError& err) {
    static constexpr std::pair<std::string_view, Kind> kWords[] = {
        {"all", Kind::All}, {"single", Kind::Single}, {"repeat", Kind::Repeat}, {"none", Kind::None}};
    if (j.is_string()) {
        const auto& word = j.get_ref<const std::string&>();
        for (auto [w, k] : kWords)
            if (w == word) {
                out.kind = k;
                return true;
            }
        err.message = "unknown variant `" + word + "`, expected one of `all`, `single`, `repeat`, `none`";
        return false;
    }
    err.message = "invalid type: " + json_decode::describe(j) + ", expected a string";
    return false;
}

Result<Json> save_department(const db::DbPool& pool, const auth::ResolvedIdentity& identity,
                             std::optional<std::int32_t> id, const Department& department) {
    // The trimmed name is the one checked, compared with siblings and written, so a name of spaces
    // alone is refused. The description is measured and written as sent.
    std::string name = text::trimmed(department.name);
    if (name.empty() || text::char_count(name) > 100 || text::char_count(department.description) > 100 ||
        (department.status && *department.status != 0 && *department.status != 1) || department.parent < 0)
        return std::unexpected(kCheckInput);
    const std::int32_t org = identity.org_num;

    TRY(auto tx, pool.begin());
    // Taken before the checks below, because two saves running side by side could otherwise both
    // find a name free, or each approve a parent that together form a loop.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::department(org)));

    std::int32_t stored_parent = 0;
    std::optional<std::string> stored_rooms;
    if (id) {
        TRY(auto row, (tx.query_opt<std::int32_t, std::optional<std::string>, std::string>(kLockEditable, *id, org)));
        // A department that is missing, protected or of another organisation gets the same answer,
        // so the caller cannot tell which applies.
        if (!row) return std::unexpected(auth::kNoPermission);
        auto& [pid, rooms, version] = *row;
        // An update must carry a version; leaving it out is treated like an outdated one.
        if (!department.version || *department.version != version) return std::unexpected(kStaleDepartment);
        stored_parent = pid;
        stored_rooms = std::move(rooms);
    }

    // Parent 0 is the top level and needs no check, and an unchanged parent is not examined again.
    // If 3 lies under 5, moving 5 under 3 walks from 3 up to 5, meets the department itself and is
    // refused. On creation the id is null, so only the parent's existence matters.
    if (department.parent > 0 && department.parent != stored_parent) {
        TRY(bool allowed, tx.query_one<bool>(kParentAllowed, department.parent, org, id));
        if (!allowed) return std::unexpected(kBadParent);
    }
    TRY(bool taken, tx.query_one<bool>(kSiblingNamed, org, department.parent, name, id));
    if (taken) return std::unexpected(kSiblingName);

    // This also runs when no rooms were sent, since an update may still have to drop rooms that
    // are gone.
    TRY(auto room_text, new_room_text(tx, org, !id, stored_rooms, department.rooms));

    if (department.default_room && *department.default_room != 0) {
        // An empty room_text means the stored list stays, so the default room is checked against
        // whichever list the row will hold afterwards.
        std::string list = room_text ? *room_text : stored_rooms.value_or("");
        TRY(auto room, tx.query_opt<std::int32_t>(kLockDefaultRoom, *department.default_room, org, list));
        if (!room) return std::unexpected(kDefaultRoomUnavailable);
    }

    // Left empty when no access was sent; the update then keeps the stored value, while an insert
    // writes an empty string.
    std::optional<std::string> booking;
    if (department.booking_access) booking = std::string(department.booking_access->stored());
    std::int32_t saved_id = 0;
    if (id) {
        // Name, description, parent and sort are overwritten on every update, so the client must
        // send them complete. The four optional values at the end go through coalesce or CASE,
        // where null means not sent.
        TRY_DO(tx.exec(kUpdateDepartment, *id, org, name, department.description, department.parent, department.sort,
                       room_text, department.status, department.default_room, booking));
        saved_id = *id;
    } else {
        // Assigns to the saved_id declared above, which the audit entry and the answer use. With
        // nothing stored to fall back on, omitted options become status 1 and default room 0.
        TRY(saved_id, tx.query_one<std::int32_t>(kInsertDepartment, name, department.description, department.parent,
                                                 department.sort, room_text.value_or(""), org, identity.oid,
                                                 department.default_room.value_or(0), department.status.value_or(1),
                                                 booking.value_or("")));
    }
    // Part of the same transaction, so a change is never committed without its audit entry.
    TRY_DO(records::write_audit(tx, org, identity.user_id, id ? "departments.update" : "departments.create", saved_id));
    TRY_DO(tx.commit());
    return Json{{"id", saved_id}};
}

// Permission is checked before the body is read, so a caller without it learns nothing about
// errors in the content.
Result<http::Response> create_department_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::require_department_admin_permission(req, pool));
    TRY(auto department, http::read_json<Department>(req));
    TRY(Json answer, save_department(pool, identity, std::nullopt, department));
    return json_response(answer);
}

// The id comes from the path, while the version that guards against overwriting a newer change
// comes in the body.
Result<http::Response> update_department_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::require_department_admin_permission(req, pool));
    TRY(std::int32_t id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto department, http::read_json<Department>(req));
    TRY(Json answer, save_department(pool, identity, id, department));
    return json_response(answer);
}

}  // namespace tessaro::departments
