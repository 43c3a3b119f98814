/*
 * Issues, lists and revokes invitation links on behalf of a signed-in user manager. Each handler
 * resolves the session and applies the user-management rule before it touches an invitation row.
 * Issuing and revoking each run in one transaction that also writes the audit row, so the change
 * and its trace are stored together; listing is a single read. A manager of limited scope is held
 * to the managed departments: by the query when listing, and by a check on the locked row when
 * revoking.
 */
#include "invitations/invitation_admin.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/auth/identity.hpp"
#include "core/auth/session_token.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "invitations/invitation_state.hpp"
#include "records/audit_writer.hpp"
#include "signin/login_org.hpp"
#include "users/account_creation.hpp"
#include "users/account_guards.hpp"

namespace tessaro::invitations {

namespace {

// Absent texts are handled as empty strings. An empty target name leaves that name to the invitee
// at acceptance, while a filled one fixes it. Absent hours become kDefaultHours.
struct CreateInvitation {
    std::int32_t department = 0;
    std::int32_t role = 0;
    std::optional<std::string> target_username;
    std::optional<std::string> target_real_name;
    std::optional<std::string> note;
    std::optional<std::int32_t> expires_in_hours;
    TESSARO_FIELDS(CreateInvitation, department, role, target_username, target_real_name, note, expires_in_hours)
};

// Seven days, used when the request names no period.
constexpr std::int32_t kDefaultHours = 168;
// Thirty days, inclusive: 720 passes and 721 is refused. The text of kBadHours spells out the same
// bounds and must change with them.
constexpr std::int32_t kMaxHours = 720;
// The list has no paging, so invitations older than the newest 200 are left out of the answer.
constexpr std::int64_t kListLimit = 200;

constexpr ApiError kBadHours{400, "邀请有效期须在 1 至 720 小时（30 天）之间"};
// The limits in these messages are plain text, separate from the numbers tested in
// create_invitation_route, so a changed limit has to be changed in both places.
constexpr ApiError kBadUsername{400, "预设登录账号格式无效"};
constexpr ApiError kBadRealName{400, "预设姓名不能超过 120 个字符且不能包含控制字符"};
constexpr ApiError kBadNote{400, "备注不能超过 240 个字符且不能包含控制字符"};
constexpr ApiError kUsernameTaken{409, "该登录账号在本单位已被使用"};
constexpr ApiError kNotFound{404, "邀请记录不存在"};
constexpr ApiError kNotPending{409, "该邀请已激活或已撤销，无需重复操作"};

// Times as the answers show them: UTC to the second, e.g. 2026-03-01T08:30:00Z.
#define TESSARO_UTC(column) "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"

// A link starts pending, with one permitted use and none spent. The expiry is counted from the
// database clock, which the later expiry tests also read, so the application host's clock plays no
// part: $9 = 48 gives now plus 48 hours. RETURNING hands back the stored instant for the answer.
constexpr std::string_view kInsertInvitation =
    "INSERT INTO ruvodev_native.org_invitations\n"
    "       (org_num, token_hash, token_preview, status, department_id, role_id, target_username, target_real_name,\n"
    "        note, max_uses, used_count, expires_at, created_by)\n"
    "VALUES ($1, $2, $3, 'pending', $4, $5, $6, $7, $8, 1, 0, now() + $9::int * interval '1 hour', $10)\n"
    "RETURNING id, " TESSARO_UTC("expires_at");

// The outer SELECT has no FROM, so exactly one row comes back even if a name is missing, which
// suits query_one; a missing name reads as ''.
constexpr std::string_view kTargetNames = R"sql(
SELECT coalesce((SELECT name FROM vorn_common.think_department WHERE id = $2 AND org_num = $1), ''),
       coalesce((SELECT title FROM vorn_common.think_auth_group WHERE id = $3 AND org_num = $1), ''))sql";

// Level 2 sees the whole organisation; level 1 the links of the departments it manages.
constexpr std::string_view kListInvitations =
    "SELECT i.id, i.token_preview, i.status, i.max_uses, i.used_count, i.expires_at <= now(),\n"
    "       i.department_id, coalesce(d.name, ''), i.role_id, coalesce(g.title, ''),\n"
    "       i.target_username, i.target_real_name, i.note,\n"
    "       " TESSARO_UTC("i.expires_at") ", " TESSARO_UTC("i.created_at") ",\n"
    "       coalesce(" TESSARO_UTC("i.accepted_at") ", ''),\n"
    "       coalesce(c.real_name, ''), coalesce(c.username, ''), coalesce(u.real_name, ''), coalesce(u.username, '')\n"
    "  FROM ruvodev_native.org_invitations i\n"
    "  LEFT JOIN vorn_common.think_department d ON d.id = i.department_id AND d.org_num = i.org_num\n"
    "  LEFT JOIN vorn_common.think_auth_group g ON g.id = i.role_id AND g.org_num = i.org_num\n"
    "  LEFT JOIN vorn_common.think_admin c ON c.id = i.created_by AND c.org_num = i.org_num\n"
    "  LEFT JOIN vorn_common.think_admin u ON u.id = i.accepted_user_id AND u.org_num = i.org_num\n"
    " WHERE i.org_num = $1 AND ($2::int = 2 OR i.department_id = ANY($3::int[]))\n"
    " ORDER BY i.created_at DESC, i.id DESC\n"
    " LIMIT $4";

// The row stays locked until the transaction ends, so a revocation and an acceptance of the same
// link take turns instead of both acting on a pending row. An id of another organisation finds no
// row and is answered like an unknown one.
constexpr std::string_view kLockInvitation = R"sql(
SELECT status, department_id FROM ruvodev_native.org_invitations WHERE id = $1 AND org_num = $2 FOR UPDATE)sql";

constexpr std::string_view kRevoke = R"sql(
UPDATE ruvodev_native.org_invitations
   SET status = 'revoked', revoked_by = $3, revoked_at = now()
 WHERE id = $1 AND org_num = $2 AND status = 'pending')sql";

#undef TESSARO_UTC

// The name, else the login name, else ''.
std::string person_name(std::string real_name, std::string username) {
    // Both strings are taken by value, so the moves consume copies; list_invitations still needs
    // accepted_username after its call.
    return !real_name.empty() ? std::move(real_name) : std::move(username);
}

}  // namespace

// Validates the form before any transaction is opened, then checks department, role and login name
// inside the transaction that inserts the invitation. Every refusal returns before the commit.
Result<http::Response> create_invitation_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto form, http::read_json<CreateInvitation>(req));
    TRY_DO(users::require_user_management_rule(who));

    // With no hours given the value is 168; 0 and 721 are both refused.
    std::int32_t hours = form.expires_in_hours.value_or(kDefaultHours);
    if (hours < 1 || hours > kMaxHours) return std::unexpected(kBadHours);
    // An absent name and one made of blanks both end as the empty string, meaning no fixed login
    // name, and skip the format test.
    std::string username = text::trimmed(form.target_username.value_or(""));
    if (!username.empty() && !auth::is_printable_text(username)) return std::unexpected(kBadUsername);
    // Trimming comes before counting, so surrounding blanks do not use up the 120 characters. An
    // empty name passes here, because the invitee can still supply one.
    std::string real_name = text::trimmed(form.target_real_name.value_or(""));
    if (text::char_count(real_name) > 120 || text::has_control_character(real_name)) return std::unexpected(kBadRealName);
    std::string note = text::trimmed(form.note.value_or(""));
    if (text::char_count(note) > 240 || text::has_control_character(note)) return std::unexpected(kBadNote);

    // The token is answered only once, so everything the answer needs is read before the invitation
    // is committed: a failure then stores nothing, and a stored invitation is always answered.
    TRY(auto org, auth::load_org_info(pool, who.org_num));
    // An organisation without a record is shown by its number.
    std::string org_name = org ? org->official_name : std::to_string(who.org_num);

    TRY(auto tx, pool.begin());
    TRY_DO(users::require_active_department(tx, who, form.department));
    TRY_DO(users::check_assignable_role(tx, who, form.role));
    // This check speaks for the present only. The name may be taken before the link is used, which
    // is why acceptance hands its own taken-name message to the account creation.
    if (!username.empty()) {
        TRY(bool taken, users::login_name_taken(tx, who.org_num, username));
        if (taken) return std::unexpected(kUsernameTaken);
    }
    // The plain token lives in this local and in the answer; the insert receives its digest, and
    // acceptance finds the row by hashing the presented token the same way. The first eight
    // characters are stored beside the digest so that the list can tell links apart.
    std::string token = auth::new_session_token();
    std::string preview = token.substr(0, 8);
    TRY(auto inserted, tx.query_one<std::int64_t, std::string>(kInsertInvitation, who.org_num, sha256_hex(token),
                                                                preview, form.department, form.role, username,
                                                                real_name, note, hours, who.user_id));
    auto& [id, expires_at] = inserted;
    TRY(auto names, tx.query_one<std::string, std::string>(kTargetNames, who.org_num, form.department, form.role));
    // The audit row carries the new invitation's id, so it can only be written after the insert
    // has returned it.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "users.invite_create", id));
    TRY_DO(tx.commit());

    // The texts are the trimmed values that were stored, not the raw input. The invite path has no
    // host, so the caller must put the console's own address in front of it.
    return json_response(Json{{"id", id},
                              {"token", token},
                              {"token_preview", preview},
                              {"invite_path", "/invite/" + token},
                              {"org_num", who.org_num},
                              {"org_name", org_name},
                              {"department_id", form.department},
                              {"role_id", form.role},
                              {"department_name", std::get<0>(names)},
                              {"role_name", text::trimmed(std::get<1>(names))},
                              {"target_username", username},
                              {"target_real_name", real_name},
                              {"note", note},
                              {"expires_at", expires_at},
                              {"status", "pending"}});
}

// For a scope other than 2 the managed departments filter the rows, and an empty list of them
// matches nothing, giving an empty answer rather than an error.
Result<http::Response> list_invitations(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY_DO(users::require_user_management_rule(who));
    // The types here, the selected columns and the names bound in the loop match by position. A
    // new column must go to the same place in all three; many neighbours are strings, so a swap
    // among them would still compile.
    TRY(auto rows, (pool.query<std::int64_t, std::string, std::string, std::int32_t, std::int32_t, bool, std::int32_t,
                               std::string, std::int32_t, std::string, std::string, std::string, std::string,
                               std::string, std::string, std::string, std::string, std::string, std::string,
                               std::string>(kListInvitations, who.org_num, who.scope, who.managed_departments,
                                            kListLimit)));
    // Starting from an explicit array makes an empty result answer as [].
    Json list = Json::array();
    for (auto& [id, preview, status, max_uses, used_count, expired, department_id, department_name, role_id, role_title,
                target_username, target_real_name, note, expires_at, created_at, accepted_at, creator_real_name,
                creator_username, accepted_real_name, accepted_username] : rows) {
        // The status is computed from the stored status, the use counts and the expiry test of the
        // query. A link can therefore be shown in a state that its status column does not hold.
        list.push_back(Json{{"id", id},
                            {"token_preview", preview},
                            {"status", derived_state({status, max_uses, used_count, expired})},
                            {"department_id", department_id},
                            {"department_name", department_name},
                            {"role_id", role_id},
                            {"role_name", text::trimmed(role_title)},
                            {"target_username", target_username},
                            {"target_real_name", target_real_name},
                            {"note", note},
                            {"expires_at", expires_at},
                            {"created_at", created_at},
                            {"accepted_at", accepted_at},
                            {"creator_name", person_name(creator_real_name, creator_username)},
                            {"accepted_user_name", person_name(accepted_real_name, accepted_username)},
                            {"accepted_username", accepted_username}});
    }
    return json_response(list);
}

// Checks existence, then department, then status, all on the locked row, so a link of an unmanaged
// department is answered with kNoPermission whatever its status.
Result<http::Response> revoke_invitation(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(users::require_user_management_rule(who));

    TRY(auto tx, pool.begin());
    TRY(auto row, (tx.query_opt<std::string, std::int32_t>(kLockInvitation, id, who.org_num)));
    if (!row) return std::unexpected(kNotFound);
    auto& [status, department_id] = *row;
    // Only scope 1 is tested: with managed departments 4 and 7, a link for department 9 is
    // refused.
    if (who.scope == 1 && std::find(who.managed_departments.begin(), who.managed_departments.end(), department_id) ==
                              who.managed_departments.end())
        return std::unexpected(auth::kNoPermission);
    // The stored status decides, not the expiry, so a link past its date that is still stored as
    // pending can be revoked.
    if (status != "pending") return std::unexpected(kNotPending);
    // The row has been locked since it was read as pending, so the statement's own status
    // condition still holds here.
    TRY_DO(tx.exec(kRevoke, id, who.org_num, who.user_id));
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "users.invite_revoke", id));
    TRY_DO(tx.commit());
    return json_response(Json{{"id", id}, {"status", "revoked"}});
}

}  // namespace tessaro::invitations
