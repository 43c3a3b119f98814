#include "signin/login.hpp"

#include <tuple>
#include <vector>

#include "core/auth/deployment.hpp"
#include "signin/login_org.hpp"
#include "core/auth/password.hpp"
#include "core/auth/session_token.hpp"
#include "core/blocking.hpp"
#include "core/sha256.hpp"
#include "core/error_log.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tessaro::auth {

namespace {

struct Login {
    std::string username;
    std::string password;
    std::optional<std::int32_t> org_num;
    std::optional<std::string> org_code;
    TESSARO_FIELDS(Login, username, password, org_num, org_code)
};

constexpr std::size_t kMaxPasswordBytes = 256;

constexpr CodedApiError kInvalidEntry{404, "INVALID_ORG_ENTRY", "未找到对应的单位代码或专属登录入口，请核对后重试"};
constexpr CodedApiError kOrgDisabled{403, "ORG_DISABLED", "该单位已停用登录，请联系组织管理员"};
constexpr CodedApiError kOrgContextRequired{409, "ORG_CONTEXT_REQUIRED",
                                            "该账号存在于多个单位，请输入单位代码或使用单位专属登录入口"};
constexpr CodedApiError kInvalidCredentials{401, "INVALID_CREDENTIALS", "用户名或密码错误"};

// The attempt counts in the window that began with the key's first attempt; a window older than
// 10 minutes starts again at 1.
constexpr std::string_view kCountAttempt = R"sql(
INSERT INTO ruvodev_native.login_attempts (name, attempts, since) VALUES ($1, 1, now())
ON CONFLICT (name) DO UPDATE SET
    attempts = CASE WHEN login_attempts.since < now() - interval '10 minutes' THEN 1 ELSE login_attempts.attempts + 1 END,
    since = CASE WHEN login_attempts.since < now() - interval '10 minutes' THEN now() ELSE login_attempts.since END
RETURNING attempts)sql";

// Usable accounts whose login name, or trimmed e-mail address, is the given name ignoring case;
// login-name matches first (see by_login_name).
constexpr std::string_view kSelectAccounts = R"sql(
SELECT a.id::int, a.org_num::int, a.password, lower(a.username) = lower($1)
FROM vorn_common.think_admin a
JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num
LEFT JOIN ruvodev_native.org_lifecycle lc ON lc.org_num = a.org_num
WHERE (lower(a.username) = lower($1) OR (btrim(coalesce(a.email, '')) <> '' AND lower(btrim(a.email)) = lower($1)))
  AND a.status = 1 AND a.disable = 1 AND a.is_delete = 0 AND g.status = 1
  AND coalesce(lc.status, 'active') = 'active' AND coalesce(lc.login_enabled, true) = true
  AND ($2::int IS NULL OR a.org_num = $2)
ORDER BY 4 DESC
LIMIT 2)sql";

// The same name among accounts of organisations that are switched off or have login disabled.
constexpr std::string_view kSelectDisabledOrgAccounts = R"sql(
SELECT a.password, lower(a.username) = lower($1)
FROM vorn_common.think_admin a
JOIN ruvodev_native.org_lifecycle lc ON lc.org_num = a.org_num
WHERE (lower(a.username) = lower($1) OR (btrim(coalesce(a.email, '')) <> '' AND lower(btrim(a.email)) = lower($1)))
  AND a.status = 1 AND a.disable = 1 AND a.is_delete = 0
  AND (lc.status <> 'active' OR lc.login_enabled = false)
ORDER BY 2 DESC
LIMIT 2)sql";

// Stamps the login only if the account is still the one whose hash was verified: same password,
// still usable, organisation not switched off, primary role still enabled (held in share mode so it
// cannot be disabled before the session exists).
constexpr std::string_view kStampLogin = R"sql(
UPDATE vorn_common.think_admin a
SET last_login_time = extract(epoch FROM now())::int, loginnum = coalesce(loginnum, 0) + 1
WHERE a.id = $1 AND a.password = $2 AND a.org_num = $3
  AND a.status = 1 AND a.disable = 1 AND a.is_delete = 0
  AND NOT EXISTS (SELECT 1 FROM ruvodev_native.org_lifecycle lc
                  WHERE lc.org_num = a.org_num AND (lc.status <> 'active' OR lc.login_enabled = false))
  AND EXISTS (SELECT 1 FROM vorn_common.think_auth_group g
              WHERE g.id = a.groupid AND g.org_num = a.org_num AND g.status = 1 FOR SHARE))sql";

constexpr std::string_view kDeleteExpiredSessions = "DELETE FROM ruvodev_native.sessions WHERE until<=now()";
constexpr std::string_view kInsertSession =
    "INSERT INTO ruvodev_native.sessions(key,uid,until) VALUES($1,$2,now()+interval '8 hours')";
constexpr std::string_view kClearAttempts = "DELETE FROM ruvodev_native.login_attempts WHERE name=$1";
constexpr std::string_view kDeleteSession = "DELETE FROM ruvodev_native.sessions WHERE key=$1";

struct Account {
    std::int32_t id = 0;
    std::int32_t org_num = 0;
    std::optional<std::string> password;
};

// Who tried, from where, for the error log.
struct Attempt {
    std::string name;
    std::string client_ip;
};

void log_failure(const db::DbPool& pool, const Attempt& who, std::optional<std::int32_t> org, std::string_view code,
                 std::string_view detail) {
    record_auth_failure(pool, org.has_value(), org.value_or(0), who.name, who.client_ip, code, detail);
}

// A bcrypt hash of the cost this system writes, of a random value made once per process: checking a
// password against it when no account matches takes as long as checking a real one, so the time of
// an answer does not tell whether a login name exists. Made on first use, on the blocking pool.
const std::string& dummy_hash() {
    static const std::string hash = hash_password_now(new_session_token()).value_or(std::string());
    return hash;
}

// The password check of an attempt without an account, at the cost of a real one; never a match.
void check_against_dummy(const std::string& password) {
    run_blocking([pw = password] { return verify_password_now(pw, dummy_hash()); });
}

// A stored value that is no bcrypt hash (a synced account's placeholder) is never a match, but takes
// the time of a real check too.
bool password_matches(const std::string& password, const std::optional<std::string>& hash) {
    if (hash && is_bcrypt_hash(*hash)) return verify_password(password, *hash);
    check_against_dummy(password);
    return false;
}

// An exact login-name match wins over matches by e-mail address, so nobody can take a colleague's
// login name away by entering it as their own address. The rows come with login-name matches first.
template <class Row>
void by_login_name(std::vector<Row>& rows) {
    constexpr std::size_t kByName = std::tuple_size_v<Row> - 1;
    if (!rows.empty() && std::get<kByName>(rows.front()))
        std::erase_if(rows, [](const Row& r) { return !std::get<kByName>(r); });
}

// The session transaction; none when the account changed since its password was checked.
Result<std::optional<std::string>> start_session(const db::DbPool& pool, const Account& account,
                                                 const std::string& throttle_key) {
    TRY(auto tx, pool.begin());
    TRY(auto stamped, tx.exec(kStampLogin, account.id, *account.password, account.org_num));
    if (stamped != 1) return std::optional<std::string>();
    std::string token = new_session_token();
    TRY_DO(tx.exec(kDeleteExpiredSessions));
    TRY_DO(tx.exec(kInsertSession, sha256_hex(token), account.id));
    TRY_DO(clear_throttled_attempts(tx, throttle_key));
    TRY_DO(tx.commit());
    return std::optional<std::string>(std::move(token));
}

http::Response ok_with_cookie(std::string_view token, std::uint64_t seconds, const http::Headers& headers) {
    http::Response r = json_response(Json{{"ok", true}});
    r.headers.set("set-cookie", session_cookie_header(token, seconds, headers));
    return r;
}

}  // namespace

Result<void> count_throttled_attempt(const db::DbPool& pool, const std::string& key) {
    TRY(auto tx, pool.begin());
    TRY(auto attempts, tx.query_one<std::int32_t>(kCountAttempt, key));
    TRY_DO(tx.commit());
    if (attempts > kMaxLoginAttempts) return std::unexpected(kTooManyAttempts);
    return {};
}

Result<void> clear_throttled_attempts(db::Executor& tx, const std::string& key) {
    TRY_DO(tx.exec(kClearAttempts, key));
    return {};
}

std::string password_change_attempt_key(std::int32_t user_id) {
    return sha256_hex("password:" + std::to_string(user_id));
}

Result<http::Response> create_session(http::Request& req, const db::DbPool& pool) {
    TRY(auto body, http::read_json<Login>(req));
    Attempt who{text::trimmed(body.username), client_ip(req.headers)};
    if (!is_printable_text(who.name) || body.password.size() > kMaxPasswordBytes) return std::unexpected(kCheckInput);

    DeploymentSettings settings = load_deployment_settings();
    TRY(LoginOrg org, resolve_login_org(pool, settings, body.org_num, body.org_code, forwarded_host(req.headers)));
    if (org.kind == LoginOrg::Kind::InvalidEntry) return std::unexpected(kInvalidEntry);
    if (org.kind == LoginOrg::Kind::Disabled) {
        log_failure(pool, who, std::nullopt, "ORG_DISABLED", "该单位已停用登录");
        return std::unexpected(kOrgDisabled);
    }
    std::optional<std::int32_t> known = org.known_org();

    // Counted and committed before the password is looked at, so a refused attempt still counts.
    std::string throttle_key = login_attempt_key(known, who.name);
    TRY_DO(count_throttled_attempt(pool, throttle_key));

    TRY(auto rows, (pool.query<std::int32_t, std::int32_t, std::optional<std::string>, bool>(
                       kSelectAccounts, who.name, known)));
    by_login_name(rows);
    if (rows.size() == 1) {
        auto& [id, org_num, hash, by_name] = rows.front();
        Account account{id, org_num, std::move(hash)};
        if (!password_matches(body.password, account.password)) {
            log_failure(pool, who, account.org_num, "INVALID_CREDENTIALS", "密码验证未通过");
            return std::unexpected(kInvalidCredentials);
        }
        TRY(auto token, start_session(pool, account, throttle_key));
        if (!token) return std::unexpected(kInvalidCredentials);
        return ok_with_cookie(*token, kSessionSeconds, req.headers);
    }
    if (!known && rows.size() == 2) return std::unexpected(kOrgContextRequired);
    bool checked = false;
    if (!known && rows.empty()) {
        // Tells the owner of a right password that the organisation, not the password, is the reason.
        TRY(auto disabled,
            (pool.query<std::optional<std::string>, bool>(kSelectDisabledOrgAccounts, who.name)));
        by_login_name(disabled);
        if (disabled.size() == 1) {
            const auto& [hash, by_name] = disabled.front();
            if (password_matches(body.password, hash)) return std::unexpected(kOrgDisabled);
            checked = true;
        }
    }
    // No account's password was checked: the dummy takes that time, so the answer comes as late.
    if (!checked) check_against_dummy(body.password);
    log_failure(pool, who, known, "INVALID_CREDENTIALS", "用户名或密码错误");
    return std::unexpected(kInvalidCredentials);
}

Result<http::Response> delete_session(http::Request& req, const db::DbPool& pool) {
    if (auto token = session_token(req.headers)) {
        TRY_DO(pool.exec(kDeleteSession, sha256_hex(*token)));
    }
    return ok_with_cookie("", 0, req.headers);
}

}  // namespace tessaro::auth
