/*
 * Serves an invitee who holds a link: one request shows what the link offers, the other accepts
 * it. Both find the invitation by the digest of the presented token. The first takes no lock and
 * describes an unknown or spent link as page data with a status and a text, while the second
 * answers it as a failure with a code. Acceptance locks the invitation row, checks everything
 * again, creates the account, spends the use and writes the audit row in one transaction, so the
 * account and the spent use are stored together.
 */
#include "invitations/invitation_public.hpp"

#include <optional>
#include <string>

#include "branding/branding.hpp"
#include "core/auth/deployment.hpp"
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

// The names may be left out when the invitation fixes them. Without a fixed real name, an omitted
// one ends as an empty string and is refused; phone and email may stay empty.
struct AcceptInvitation {
    std::optional<std::string> username;
    std::optional<std::string> real_name;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::string password;
    TESSARO_FIELDS(AcceptInvitation, username, real_name, phone, email, password)
};

// Counted in bytes and inclusive: 128 bytes are still looked up, 129 are not.
constexpr std::size_t kMaxTokenBytes = 128;
constexpr std::string_view kNotFoundText = "邀请链接无效或不存在";

// A client should tell the cases apart by code, since statuses are shared: revoked and expired are
// both 410. Two different messages also share ORG_DISABLED, one for a missing organisation and one
// for disabled login.
constexpr CodedApiError kNotFound{404, "INVITATION_NOT_FOUND", kNotFoundText};
constexpr CodedApiError kRevoked{410, "INVITATION_REVOKED", "该邀请已被管理员撤销"};
constexpr CodedApiError kAlreadyUsed{409, "INVITATION_ALREADY_USED", "该邀请已被使用，请直接登录"};
constexpr CodedApiError kExpired{410, "INVITATION_EXPIRED", "该邀请链接已过期，无法激活"};
constexpr CodedApiError kOrgMissing{403, "ORG_DISABLED", "目标单位不存在或已停用，无法加入"};
constexpr CodedApiError kOrgLoginOff{403, "ORG_DISABLED", "目标单位已停用登录，暂无法加入"};
constexpr CodedApiError kBadPhone{400, "INVALID_INPUT", "联系电话不能超过 20 个字符"};
constexpr CodedApiError kBadEmail{400, "INVALID_INPUT", "电子邮箱格式不正确或超过 75 个字符"};
constexpr CodedApiError kBadUsername{400, "INVALID_INPUT", "请填写有效的登录账号"};
constexpr CodedApiError kBadRealName{400, "INVALID_INPUT", "请填写有效的姓名（不超过 120 字）"};
constexpr CodedApiError kUsernameLocked{400, "INVITATION_FIELD_LOCKED", "此邀请已指定登录账号，无法更改"};
constexpr CodedApiError kRealNameLocked{400, "INVITATION_FIELD_LOCKED", "此邀请已指定成员姓名，无法更改"};
constexpr CodedApiError kRoleInactive{400, "TARGET_INVALID", "所选角色已停用或不可用，请联系组织管理员"};
// Handed to users::create_user, so that a name conflict is told in words meant for the invitee.
constexpr std::string_view kUsernameTakenText = "该登录账号在本单位已被使用，请更换账号";

// The outer joins keep the invitation when its department or role no longer exists. The name then
// reads as '' and the active flag as false instead of null, which get_invitation turns into
// target_invalid.
constexpr std::string_view kLookup = R"sql(
SELECT i.org_num, i.status, i.max_uses, i.used_count, i.expires_at <= now(),
       to_char(i.expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
       i.target_username, i.target_real_name, i.note,
       coalesce(d.name, ''), coalesce(d.status = 1, false), coalesce(g.title, ''), coalesce(g.status = 1, false)
  FROM ruvodev_native.org_invitations i
  LEFT JOIN vorn_common.think_department d ON d.id = i.department_id AND d.org_num = i.org_num
  LEFT JOIN vorn_common.think_auth_group g ON g.id = i.role_id AND g.org_num = i.org_num
 WHERE i.token_hash = $1)sql";

// Two acceptances of one link queue at this lock, and the later one sees the use spent by the
// earlier. The database's now() stands still within a transaction, so this expiry test and the one
// in kConsumeUse agree however long the steps between them take.
constexpr std::string_view kLockInvitation = R"sql(
SELECT id, org_num, status, department_id, role_id, target_username, target_real_name, max_uses, used_count,
       expires_at <= now()
  FROM ruvodev_native.org_invitations
 WHERE token_hash = $1
   FOR UPDATE)sql";

// The shared lock keeps the role from being disabled or deleted until the commit, yet lets other
// acceptances with the same role proceed side by side.
constexpr std::string_view kLockEnabledRole =
    "SELECT id FROM vorn_common.think_auth_group WHERE id = $1 AND org_num = $2 AND status = 1 FOR SHARE";

// A null oid reads as '', and the caller treats a missing row the same way.
constexpr std::string_view kOrganisationOid =
    "SELECT coalesce(oid, '') FROM vorn_common.think_organization WHERE org_num = $1 LIMIT 1";

// The database repeats the tests made under the row lock, as a second line of defence.
constexpr std::string_view kConsumeUse = R"sql(
UPDATE ruvodev_native.org_invitations
   SET used_count = used_count + 1,
       status = CASE WHEN used_count + 1 >= max_uses THEN 'accepted' ELSE status END,
       accepted_user_id = $2, accepted_at = now()
 WHERE id = $1 AND status = 'pending' AND used_count < max_uses AND expires_at > now())sql";

// Gives the page text for each state except pending, for which the caller sends null. A state
// added to derived_state or get_invitation needs a line here, or the page will call the link
// unknown.
std::string_view status_error(std::string_view status) {
    if (status == "revoked") return "该邀请已被管理员撤销";
    if (status == "accepted") return "该邀请已被使用，请直接登录";
    if (status == "expired") return "该邀请链接已过期，请联系组织管理员重新生成";
    if (status == "org_disabled") return "目标单位已停用登录，暂无法加入";
    if (status == "target_invalid") return "邀请关联的部门或角色已停用，请联系组织管理员重新生成";
    return kNotFoundText;
}

// The branding of a page whose organisation is unknown or not enabled: the deployment's title only.
branding::BrandingSettings default_branding() {
    // The other settings keep the defaults of the type.
    branding::BrandingSettings b;
    b.title = auth::load_deployment_settings().public_title;
    return b;
}

// Trimming matters because the digest covers every character: a blank picked up while copying the
// link would otherwise make it unknown.
Result<std::string> presented_token(const http::Request& req) {
    TRY(auto raw, http::path_param<std::string>(req, "token"));
    return text::trimmed(raw);
}

// Both handlers answer an unusable token as not found, without hashing it or asking the database.
bool usable_token(std::string_view token) { return !token.empty() && token.size() <= kMaxTokenBytes; }

// A failure of an operation of its own, answered with the acceptance's code (or the empty code of
// database and other failures); a finished answer passes as it is.
Failure with_code(Failure f, std::string_view code) {
    // Status and message survive and only the code is set; in the next case a code already present
    // is replaced. Other kinds of failure fall through unchanged.
    if (const auto* e = std::get_if<ApiError>(&f.value)) return CodedApiError{e->status, code, e->message};
    if (const auto* e = std::get_if<CodedApiError>(&f.value)) return CodedApiError{e->status, code, e->message};
    return f;
}

// Lets a call be wrapped inside TRY: a success passes through untouched, and a failure gets the
// code that fits this step.
template <class T>
Result<T> coded(Result<T> r, std::string_view code) {
    if (!r) return std::unexpected(with_code(std::move(r).error(), code));
    return r;
}

// Database results carry their own error type, which has to become a Failure before a code can be
// attached.
template <class T>
Result<T> coded(db::DbResult<T> r, std::string_view code) {
    if (!r) return std::unexpected(with_code(Failure(r.error()), code));
    return std::move(*r);
}

// A void result has no value to move out, so it needs an overload of its own.
inline Result<void> coded(db::DbResult<void> r, std::string_view code) {
    if (!r) return std::unexpected(with_code(Failure(r.error()), code));
    return {};
}

// next_code_point advances i itself, hence the loop without an increment. Reading whole code
// points also finds wide blanks such as U+3000, which span several bytes.
bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (text::is_unicode_whitespace(text::next_code_point(s, i))) return true;
    return false;
}

// Only ASCII letters are folded: "Anna" equals "ANNA", while "É" and "é" differ. Folding keeps the
// length, so unequal sizes settle the answer at once.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

}  // namespace

// Reads without a lock, so the state shown may be outdated by the time the invitee submits;
// accept_invitation therefore relies on none of it and tests the link again.
Result<http::Response> get_invitation(http::Request& req, const db::DbPool& pool) {
    TRY(auto token, presented_token(req));
    // One answer serves both a malformed token and an unknown one.
    auto not_found = [] {
        return json_response(Json{{"status", "not_found"},
                                  {"error", kNotFoundText},
                                  {"branding", branding::serialize_branding(default_branding())}});
    };
    if (!usable_token(token)) return not_found();
    // The types follow the columns of kLookup by position, as do the names bound below.
    TRY(auto row, (pool.query_opt<std::int32_t, std::string, std::int32_t, std::int32_t, bool, std::string, std::string,
                                  std::string, std::string, std::string, bool, std::string, bool>(
                      kLookup, sha256_hex(token))));
    if (!row) return not_found();
    auto& [org_num, stored, max_uses, used_count, expired, expires_at, target_username, target_real_name, note,
           department_name, department_active, role_title, role_active] = *row;

    TRY(auto org, auth::load_org_info(pool, org_num));
    // A missing organisation counts as not enabled; its number then stands in for name and code.
    bool enabled = org && org->usable();
    std::string decimal = std::to_string(org_num);
    std::string_view state = derived_state({stored, max_uses, used_count, expired});
    // Only a pending link is overridden, so a revoked or used one keeps its own state. The
    // organisation is tested first: a pending link with both a disabled organisation and an
    // inactive role shows org_disabled.
    if (state == "pending" && !enabled) state = "org_disabled";
    else if (state == "pending" && !(department_active && role_active)) state = "target_invalid";

    branding::BrandingSettings look;
    // An organisation's own branding is loaded only while it is enabled.
    if (enabled) {
        TRY(auto loaded, branding::load_public_branding(pool, org_num));
        look = std::move(loaded);
    } else {
        look = default_branding();
    }
    return json_response(Json{{"status", state},
                              {"error", state == "pending" ? Json(nullptr) : Json(status_error(state))},
                              {"org_name", org ? org->official_name : decimal},
                              {"org_code", org && !org->org_code.empty() ? org->org_code : decimal},
                              {"department_name", department_name},
                              {"role_name", text::trimmed(role_title)},
                              {"target_username", target_username},
                              {"target_real_name", target_real_name},
                              {"note", note},
                              {"expires_at", expires_at},
                              {"branding", branding::serialize_branding(look)}});
}

// The order of steps matters: input and password first, then the locked invitation, the
// organisation, the names, the department and role, and last the writes. Any refusal after the
// transaction begins returns without a commit.
Result<http::Response> accept_invitation(http::Request& req, const db::DbPool& pool) {
    TRY(auto token, presented_token(req));
    TRY(auto body, http::read_json<AcceptInvitation>(req));

    // The checks of the invitee's own input come before any database work, so they are told even for
    // an unknown link.
    if (!usable_token(token)) return std::unexpected(kNotFound);
    std::string phone = text::trimmed(body.phone.value_or(""));
    if (text::char_count(phone) > 20) return std::unexpected(kBadPhone);
    std::string email = text::trimmed(body.email.value_or(""));
    // An empty address is accepted; a filled one must pass all three tests.
    if (!email.empty() && (!users::has_dotted_email_domain(email) || text::char_count(email) > 75 || has_white_space(email)))
        return std::unexpected(kBadEmail);
    // Hashing comes before the transaction, so the invitation row is not locked meanwhile. The
    // password is moved out of the body, which must not be read for it afterwards.
    TRY(auto password_hash, coded(users::hash_initial_password(std::move(body.password)), "INVALID_PASSWORD"));

    TRY(auto tx, coded(pool.begin(), ""));
    TRY(auto found, coded(tx.query_opt<std::int64_t, std::int32_t, std::string, std::int32_t, std::int32_t, std::string,
                                       std::string, std::int32_t, std::int32_t, bool>(kLockInvitation,
                                                                                      sha256_hex(token)),
                          ""));
    if (!found) return std::unexpected(kNotFound);
    auto& [id, org_num, status, department_id, role_id, target_username, target_real_name, max_uses, used_count,
           expired] = *found;
    // The order picks the most useful message: a link that is both used and past its date tells
    // the invitee to sign in, not that it has expired.
    if (status == "revoked") return std::unexpected(kRevoked);
    if (status == "accepted" || used_count >= max_uses) return std::unexpected(kAlreadyUsed);
    if (expired) return std::unexpected(kExpired);

    TRY(auto org, coded(auth::load_org_info(pool, org_num), ""));
    if (!org) return std::unexpected(kOrgMissing);
    if (!org->usable()) return std::unexpected(kOrgLoginOff);

    // A name the invitation fixes stands; the invitee may repeat it (the login name in any ASCII case).
    std::string username = text::trimmed(body.username.value_or(""));
    // The fixed spelling wins: with "Anna" fixed, typing "anna" is accepted and the account is
    // still created as "Anna".
    if (!target_username.empty()) {
        if (!username.empty() && !equals_ignoring_ascii_case(username, target_username))
            return std::unexpected(kUsernameLocked);
        username = target_username;
    }
    if (!auth::is_printable_text(username)) return std::unexpected(kBadUsername);
    std::string real_name = text::trimmed(body.real_name.value_or(""));
    // Unlike the login name, a repeated real name must match exactly, letter case included.
    if (!target_real_name.empty()) {
        if (!real_name.empty() && real_name != target_real_name) return std::unexpected(kRealNameLocked);
        real_name = target_real_name;
    }
    // An invitation may be issued without a real name, but an account may not be created without
    // one.
    if (real_name.empty() || text::char_count(real_name) > 120 || text::has_control_character(real_name))
        return std::unexpected(kBadRealName);

    // The administrator's choice of department and role stands; both must still be active.
    TRY_DO(coded(users::lock_active_department(tx, org_num, department_id), "TARGET_INVALID"));
    // The department was locked just before, and the role follows, so neither test can go stale
    // before the account is stored. A failed query and a missing row both answer TARGET_INVALID.
    TRY(auto role, coded(tx.query_opt<std::int32_t>(kLockEnabledRole, role_id, org_num), "TARGET_INVALID"));
    if (!role) return std::unexpected(kRoleInactive);
    TRY(auto oid, coded(tx.query_opt<std::string>(kOrganisationOid, org_num), ""));

    // The nickname starts as the real name. No password change is demanded, because the invitee
    // has just chosen the password.
    users::NewAccount account{.oid = oid.value_or(""),
                              .username = username,
                              .real_name = real_name,
                              .nickname = real_name,
                              .password_hash = std::move(password_hash),
                              .card = "",
                              .phone = phone,
                              .email = email,
                              .english_name = "",
                              .common_area_ids = {},
                              .org_num = org_num,
                              .department_id = department_id,
                              .role_id = role_id,
                              .must_change_password = false};
    auto created = users::create_user(tx, account, kUsernameTakenText);
    if (!created) {
        // Status 409 is reported as USERNAME_TAKEN and every other failure as PROVISION_FAILED;
        // where the failure has a status and message, they are kept.
        const auto* e = std::get_if<ApiError>(&created.error().value);
        return std::unexpected(with_code(std::move(created).error(), e && e->status == 409 ? "USERNAME_TAKEN" : "PROVISION_FAILED"));
    }
    std::int32_t user_id = *created;
    // With max_uses 1 and used_count 0 the count becomes 1 and the status accepted; with 3
    // permitted and 1 spent it becomes 2 and stays pending.
    TRY(auto consumed, coded(tx.exec(kConsumeUse, id, user_id), ""));
    // No updated row means the use could not be spent. Returning here skips the commit, so the
    // account created above is not kept.
    if (consumed != 1) return std::unexpected(kAlreadyUsed);
    // The new account is both the actor and the subject of this audit row.
    TRY_DO(coded(records::write_audit(tx, org_num, user_id, "users.invite_accept", user_id), ""));
    TRY_DO(coded(tx.commit(), ""));

    std::string decimal = std::to_string(org_num);
    return json_response(Json{{"ok", true},
                              {"id", user_id},
                              {"username", username},
                              {"real_name", real_name},
                              {"org_num", org_num},
                              {"org_name", org->official_name},
                              {"org_code", org->org_code.empty() ? decimal : org->org_code}},
                         201);
}

}  // namespace tessaro::invitations
