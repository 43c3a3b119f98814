#include "signin/password_change.hpp"

#include "core/auth/identity.hpp"
#include "signin/login.hpp"
#include "core/auth/password.hpp"
#include "core/blocking.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::auth {

namespace {

struct PasswordChange {
    std::string current;
    std::string new_password;
    TESSARO_FIELDS(PasswordChange, current, new_password)
};

constexpr ApiError kRuleRefusal{400, "新密码须与当前密码不同，至少 10 个字符且不超过 72 字节"};
constexpr ApiError kWrongCurrent{400, "当前密码验证失败"};
constexpr ApiError kChangedMeanwhile{409, "账号已更新，请重新登录"};

constexpr std::string_view kSelectHash = "SELECT password FROM vorn_common.think_admin WHERE id=$1";
// Stores the new hash only over the hash that was verified, so a concurrent change or reset wins.
constexpr std::string_view kUpdateHash =
    "UPDATE vorn_common.think_admin SET password=$1,resetting_code=0 WHERE id=$2 AND password=$3";
constexpr std::string_view kDeleteSessions = "DELETE FROM ruvodev_native.sessions WHERE uid=$1";

bool breaks_rules(const PasswordChange& c) {
    return text::char_count(c.new_password) < kMinPasswordChars || c.new_password.size() > kMaxNewPasswordBytes ||
           c.new_password == c.current || c.current.size() > kMaxCurrentPasswordBytes;
}

// Both bcrypt computations as one task on the blocking pool: the new hash, or none when the current
// password does not match (or the stored value is no bcrypt hash, or hashing failed).
std::optional<std::string> prove_and_hash(const PasswordChange& c, const std::string& stored) {
    return run_blocking([current = c.current, next = c.new_password, stored]() -> std::optional<std::string> {
        if (!verify_password_now(current, stored)) return std::nullopt;
        return hash_password_now(next);
    });
}

}  // namespace

Result<http::Response> change_password(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, resolve_request_identity(req, pool));
    TRY(PasswordChange body, http::read_json<PasswordChange>(req));
    if (breaks_rules(body)) return std::unexpected(kRuleRefusal);

    TRY(auto stored, pool.query_one<std::string>(kSelectHash, identity.user_id));
    // A stolen session must not guess the current password at bcrypt speed: the account's attempts
    // are throttled like logins (under a key of their own), counted before the check.
    std::string throttle_key = password_change_attempt_key(identity.user_id);
    TRY_DO(count_throttled_attempt(pool, throttle_key));
    auto new_hash = prove_and_hash(body, stored);
    if (!new_hash) return std::unexpected(kWrongCurrent);

    TRY(auto tx, pool.begin());
    TRY(auto changed, tx.exec(kUpdateHash, *new_hash, identity.user_id, stored));
    if (changed != 1) return std::unexpected(kChangedMeanwhile);
    TRY_DO(tx.exec(kDeleteSessions, identity.user_id));
    TRY_DO(clear_throttled_attempts(tx, throttle_key));
    TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, "account.password", identity.user_id));
    TRY_DO(tx.commit());
    return json_response(Json{{"ok", true}});
}

}  // namespace tessaro::auth
