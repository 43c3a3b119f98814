/*
 * Saves one account's edited profile inside a single transaction. The route first trims and
 * measures the texts, so bad input is turned away before a transaction is opened. It then locks
 * the account, compares the profile version, and checks department, common areas and roles before
 * the first write. check_role_change only reads and locks; the RoleChange it returns tells the
 * route which extra-role rows to rewrite once the account row is updated. Sign-out and audit rows
 * go through the same transaction, so the order to keep is lock, compare, check, write, commit.
 */
#include "users/profile_update.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "users/text_limits.hpp"
#include "records/audit_writer.hpp"
#include "users/account_guards.hpp"
#include "users/account_sessions.hpp"
#include "users/assignable_roles.hpp"
#include "users/common_areas.hpp"

namespace tessaro::users {

namespace {

// The request body. The name and contact strings are written on every save, while an absent
// optional column value reaches the update as null, where coalesce keeps what is stored.
struct Profile {
    std::string real_name;
    std::string nickname;
    std::string phone;
    std::string email;
    std::optional<std::string> card;
    std::optional<std::string> user_num;
    std::optional<std::int32_t> department;
    std::optional<std::int32_t> role;
    // Absent and empty differ: without the list the stored extra roles stay, apart from one that
    // becomes the primary; an empty list removes them all.
    std::optional<std::vector<std::int32_t>> extra_roles;
    std::optional<std::string> enter_wechat_id;
    std::optional<std::string> dingding_id;
    std::optional<std::string> dingding_unionid;
    std::optional<std::string> feishu_open_id;
    std::optional<std::vector<std::int32_t>> common_area_ids;
    std::optional<std::vector<std::string>> common_area_public_ids;
    std::string version;
    TESSARO_FIELDS(Profile, real_name, nickname, phone, email, card, user_num, department, role, extra_roles,
                   enter_wechat_id, dingding_id, dingding_unionid, feishu_open_id, common_area_ids,
                   common_area_public_ids, version)
};

constexpr ApiError kStaleProfile{409, "用户资料已更新或不可用，请重新打开核对"};
constexpr ApiError kRoleOutOfRange{403, "当前角色或所选角色不在可管理范围内"};
// Counted after the primary role and repeats are taken out, so twelve sent entries can still pass
// if ten distinct extra roles remain.
constexpr std::size_t kMaxExtraRoles = 10;

// The version is computed by the same statement that locks the row, so once it matches, no other
// transaction can alter the row before this one ends.
constexpr std::string_view kLockAccount = R"sql(
SELECT groupid, coalesce(default_code, 0)::int,
       ruvodev_native.user_profile_version(id, org_num, real_name, nickname, phone, email, department_id, groupid, card)
  FROM vorn_common.think_admin
 WHERE id = $1 AND org_num = $2 AND is_delete = 0
   FOR UPDATE)sql";

constexpr std::string_view kLockExtraRoles = R"sql(
SELECT role_id FROM ruvodev_native.user_roles WHERE user_id = $1 AND org_num = $2 ORDER BY role_id FOR UPDATE)sql";

// Every role the account holds now and every role it is to hold must be within the actor's range; a
// switched-off role passes only when the account holds it already.
const std::string kRolesInRange = std::string(kAssignableRolesQuery) +
                                  " AND (g.status=1 OR g.id=ANY($4)) AND g.id=ANY($3) ORDER BY g.id FOR SHARE OF g";

constexpr std::string_view kUpdateAccount = R"sql(
UPDATE vorn_common.think_admin
   SET real_name = $3, nickname = $4, phone = $5, email = $6,
       department_id = coalesce($7::int, department_id),
       groupid = coalesce($8::int, groupid),
       card = coalesce($9::text, card),
       user_num = coalesce($10::text, user_num),
       enter_wechat_id = coalesce($11::text, enter_wechat_id),
       dingding_id = coalesce($12::text, dingding_id),
       dingding_unionid = coalesce($13::text, dingding_unionid),
       "flyBook_open_id" = coalesce($14::text, "flyBook_open_id"),
       common_area_ids = coalesce($15::int[], common_area_ids),
       last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2 AND is_delete = 0)sql";

constexpr std::string_view kClearExtraRoles =
    "DELETE FROM ruvodev_native.user_roles WHERE user_id = $1 AND org_num = $2";
constexpr std::string_view kAddExtraRole =
    "INSERT INTO ruvodev_native.user_roles (user_id, role_id, org_num) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
constexpr std::string_view kDropExtraRole =
    "DELETE FROM ruvodev_native.user_roles WHERE user_id = $1 AND org_num = $2 AND role_id = $3";

bool holds(const std::vector<std::int32_t>& set, std::int32_t id) {
    return std::find(set.begin(), set.end(), id) != set.end();
}

// Keeps the list free of repeats: check_role_change compares its length with a row count, and a
// repeat would make a permitted request fail.
void add_once(std::vector<std::int32_t>& set, std::int32_t id) {
    if (!holds(set, id)) set.push_back(id);
}

struct RoleChange {
    // The primary role after the save, whether or not the request changes it.
    std::optional<std::int32_t> new_primary;
    std::optional<std::vector<std::int32_t>> extra_roles;  // the cleaned list to store, when sent
};

// Works out and checks the account's new roles; the account's extra-role rows and the matched role
// rows stay locked until commit.
Result<RoleChange> check_role_change(db::Executor& tx, const ResolvedIdentity& identity, std::int32_t account,
                                     std::optional<std::int32_t> current_primary, const Profile& body) {
    TRY(auto extras, tx.query<std::int32_t>(kLockExtraRoles, account, identity.org_num));
    std::vector<std::int32_t> current;
    if (current_primary) current.push_back(*current_primary);
    for (auto id : extras) add_once(current, id);

    RoleChange change;
    change.new_primary = body.role ? body.role : current_primary;
    // Starts from the roles held now, as these are tested too. With primary 3 and extra 5 held, a
    // request for role 7 with extras 5, 7, 9, 9 stores 5 and 9 as extras and tests 3, 5, 7 and 9.
    std::vector<std::int32_t> requested = current;
    if (body.role) {
        // A client that keeps the primary role leaves `role` out.
        if (body.role == current_primary) return std::unexpected(kRoleOutOfRange);
        add_once(requested, *body.role);
    }
    if (body.extra_roles) {
        std::vector<std::int32_t> cleaned;
        // The primary role is left out of the extras so that it is not held twice. If there is no
        // primary role, the comparison is true for each id and the list stays whole.
        for (auto id : *body.extra_roles)
            if (id != change.new_primary) cleaned.push_back(id);
        std::sort(cleaned.begin(), cleaned.end());
        cleaned.erase(std::unique(cleaned.begin(), cleaned.end()), cleaned.end());
        // The list is sorted, so its first element is the smallest and one comparison covers them
        // all.
        if (cleaned.size() > kMaxExtraRoles || (!cleaned.empty() && cleaned.front() < 1))
            return std::unexpected(kCheckInput);
        for (auto id : cleaned) add_once(requested, id);
        change.extra_roles = std::move(cleaned);
    }
    TRY(auto in_range, tx.query<std::int32_t>(kRolesInRange, identity.user_id, identity.org_num, requested, current));
    // A role that is out of range, or switched off and not yet held, yields no row, so a shorter
    // result means that at least one was refused. The answer does not tell which.
    if (in_range.size() != requested.size()) return std::unexpected(kRoleOutOfRange);
    return change;
}

}  // namespace

Result<http::Response> update_user_profile_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::session_user_extractor(req, pool));
    TRY(std::int32_t account, http::path_param<std::int32_t>(req, "id"));
    TRY(auto body, http::read_json<Profile>(req));
    TRY_DO(require_user_management_rule(identity));

    std::string real_name = text::trimmed(body.real_name);
    std::string nickname = text::trimmed(body.nickname);
    std::string phone = text::trimmed(body.phone);
    std::string email = text::trimmed(body.email);
    auto card = trim_optional_text(body.card);
    auto user_num = trim_optional_text(body.user_num);
    // Only an administrator sets the account's ids at the outside platforms.
    std::optional<std::string> wecom, dingding, unionid, feishu;
    // For other scopes these four stay null, so ids they send are ignored rather than refused and
    // the stored ones remain.
    if (identity.scope == 2) {
        wecom = trim_optional_text(body.enter_wechat_id);
        dingding = trim_optional_text(body.dingding_id);
        unionid = trim_optional_text(body.dingding_unionid);
        feishu = trim_optional_text(body.feishu_open_id);
    }
    if (text::char_count(real_name) > 1000 || text::char_count(nickname) > 1000 || text::char_count(phone) > 20 ||
        text::char_count(email) > 75 || exceeds_255_chars(card) || exceeds_64_chars(user_num) ||
        exceeds_128_chars(wecom) || exceeds_128_chars(dingding) ||
        exceeds_128_chars(unionid) || exceeds_128_chars(feishu))
        return std::unexpected(kCheckInput);

    TRY(auto tx, pool.begin());
    TRY_DO(lock_managed_user(tx, identity, account));
    TRY(auto row, (tx.query_opt<std::optional<std::int32_t>, std::int32_t, std::string>(kLockAccount, account,
                                                                                         identity.org_num)));
    if (!row || std::get<2>(*row) != body.version) return std::unexpected(kStaleProfile);
    auto [current_primary, default_code, version] = *row;

    if (body.department) {
        TRY_DO(require_active_department(tx, identity, *body.department));
    }
    std::optional<std::vector<std::int32_t>> areas;
    if (body.common_area_ids || body.common_area_public_ids) {
        TRY(areas, resolve_common_area_ids(tx, identity.org_num, body.common_area_ids, body.common_area_public_ids));
    }

    bool roles_change = body.role || body.extra_roles;
    RoleChange change;
    if (roles_change) {
        // Nobody changes their own roles here, and an account with a nonzero default_code keeps
        // the roles it has. A request without role fields skips this test.
        if (account == identity.user_id || default_code != 0) return std::unexpected(auth::kNoPermission);
        TRY(change, check_role_change(tx, identity, account, current_primary, body));
    }

    TRY(auto updated, tx.exec(kUpdateAccount, account, identity.org_num, real_name, nickname, phone, email,
                              body.department, body.role, card, user_num, wecom, dingding, unionid, feishu, areas));
    if (updated != 1) return std::unexpected(kStaleProfile);

    if (roles_change) {
        // A sent list replaces the stored one entirely, by delete and insert. Without a list only
        // the new primary role is taken out of the extras: an account with extras 5 and 7 that
        // gets primary role 7 keeps 5.
        if (change.extra_roles) {
            TRY_DO(tx.exec(kClearExtraRoles, account, identity.org_num));
            for (auto id : *change.extra_roles) {
                TRY_DO(tx.exec(kAddExtraRole, account, id, identity.org_num));
            }
        } else if (change.new_primary) {
            TRY_DO(tx.exec(kDropExtraRole, account, identity.org_num, *change.new_primary));
        }
        // Handed the same transaction, so that the sign-out and the role change succeed or fail
        // together.
        TRY_DO(sign_out_accounts(tx, {account}));
        TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, "users.role", account));
    }
    // Written on every save, so a role change leaves two audit rows. The event name follows from a
    // department being sent, not from its differing from the stored one.
    TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, body.department ? "users.transfer" : "users.profile",
                       account));
    TRY_DO(tx.commit());
    return json_response(Json{{"id", account}});
}

}  // namespace tessaro::users
