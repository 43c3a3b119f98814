/*
 * Creates user accounts: create_user does the checked insert in a caller's open transaction, and
 * create_user_route wraps it for the console. The route identifies the caller, reads the body,
 * tests permission and texts and hashes the password before it opens a transaction; inside that it
 * checks department and role, resolves the common areas, inserts the account, writes the audit row
 * and commits. create_user neither commits nor checks department or role, so its callers must do
 * both.
 */
#include "users/account_creation.hpp"

#include <optional>

#include "core/auth/identity.hpp"
#include "core/auth/password.hpp"
#include "core/auth/session_token.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "users/account_guards.hpp"
#include "users/common_areas.hpp"

namespace tessaro::users {

namespace {

constexpr ApiError kBadInitialPassword{400, "初始密码须至少 10 个字符且不超过 72 字节"};
constexpr ApiError kCannotSavePassword{500, "无法保存密码"};

// Only rows with is_delete = 0 are compared, so a soft-deleted account does not keep its name
// occupied.
constexpr std::string_view kNameTaken = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_admin
                WHERE org_num = $1 AND is_delete = 0 AND lower(username) = lower($2)))sql";

// The closing literals set disable and status to 1 and is_delete to 0, the same values that the
// administrator count in account_guards.cpp requires of a usable account; disable = 1 therefore
// does not mean switched off.
constexpr std::string_view kInsertAccount = R"sql(
INSERT INTO vorn_common.think_admin
       (oid, username, real_name, nickname, password, card, phone, email, "englishName", common_area_ids,
        org_num, department_id, groupid, resetting_code, disable, status, is_delete)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10::int[], $11, $12, $13, $14::smallint, 1, 1, 0)
RETURNING id::int)sql";

constexpr std::string_view kSetEmployeeNumber =
    "UPDATE vorn_common.think_admin SET user_num = $3 WHERE id = $1 AND org_num = $2";

bool within(std::string_view s, std::size_t max_chars) { return text::char_count(s) <= max_chars; }

}  // namespace

Result<std::int32_t> create_user(db::Executor& tx, const NewAccount& account, std::string_view taken_message) {
    std::string username = text::trimmed(account.username);
    std::string real_name = text::trimmed(account.real_name);
    std::string nickname = text::trimmed(account.nickname);
    std::string card = text::trimmed(account.card);
    std::string phone = text::trimmed(account.phone);
    std::string email = text::trimmed(account.email);
    std::string english_name = text::trimmed(account.english_name);
    if (!auth::is_printable_text(username) || real_name.empty() || !within(real_name, 1000) || !within(nickname, 1000) ||
        !within(card, 255) || !within(phone, 20) || !within(email, 75) || !within(english_name, 1000))
        return std::unexpected(kCheckInput);

    // Account creation as a whole, then the one name: the order every creator keeps.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::user_create()));
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::user_name(account.org_num, username)));
    ApiError taken{409, taken_message};
    // Asked only once both locks are held, so that another creator taking the same locks cannot
    // add the name between this answer and the insert.
    TRY(bool exists, login_name_taken(tx, account.org_num, username));
    if (exists) return std::unexpected(taken);

    auto areas = validate_common_area_ids(account.common_area_ids);
    if (!areas) return std::unexpected(ApiError{400, areas.error()});

    auto id = tx.query_one<std::int32_t>(kInsertAccount, account.oid, username, real_name, nickname,
                                         account.password_hash, card, phone, email, english_name, *areas,
                                         account.org_num, account.department_id, account.role_id,
                                         account.must_change_password ? 1 : 0);
    if (!id) {
        // After either error PostgreSQL refuses further statements in the transaction, so the
        // caller has to roll back, not try another name in it.
        if (id.error().is_unique_violation()) return std::unexpected(taken);
        return std::unexpected(Failure(id.error()));
    }
    // Unlike the other texts, the employee number is stored as given; the caller trims and bounds
    // it first, as create_user_route does with its limit of 64 characters.
    if (!account.user_num.empty()) {
        TRY_DO(tx.exec(kSetEmployeeNumber, *id, account.org_num, account.user_num));
    }
    return *id;
}

Result<bool> login_name_taken(db::Executor& tx, std::int32_t org_num, std::string_view username) {
    TRY(bool taken, tx.query_one<bool>(kNameTaken, org_num, username));
    return taken;
}

Result<std::string> hash_initial_password(std::string password) {
    // The minimum counts characters and the maximum bytes, since bcrypt uses no more than 72
    // bytes: ten characters of three bytes each (30 bytes) pass, while 25 of them (75 bytes) are
    // refused.
    if (text::char_count(password) < 10 || password.size() > 72) return std::unexpected(kBadInitialPassword);
    auto hash = auth::hash_password(password);
    if (!hash) return std::unexpected(kCannotSavePassword);
    return std::move(*hash);
}

namespace {

struct NewUser {
    std::string username;
    std::string real_name;
    std::string password;
    std::int32_t department = 0;
    std::int32_t role = 0;
    std::optional<std::string> card;
    std::optional<std::string> user_num;
    std::optional<std::vector<std::int32_t>> common_area_ids;
    std::optional<std::vector<std::string>> common_area_public_ids;
    TESSARO_FIELDS(NewUser, username, real_name, password, department, role, card, user_num, common_area_ids,
                   common_area_public_ids)
};

}  // namespace

Result<http::Response> create_user_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::session_user_extractor(req, pool));
    TRY(auto body, http::read_json<NewUser>(req));
    TRY_DO(require_user_management_rule(identity));
    std::string username = text::trimmed(body.username);
    std::string real_name = text::trimmed(body.real_name);
    std::string card = text::trimmed(body.card.value_or(""));
    std::string user_num = text::trimmed(body.user_num.value_or(""));
    // create_user tests most of these texts again, but refusing here comes before the costly hash,
    // and the employee number is bounded only here.
    if (!auth::is_printable_text(username) || real_name.empty() || text::char_count(real_name) > 1000 ||
        text::char_count(card) > 255 || text::char_count(user_num) > 64)
        return std::unexpected(kCheckInput);
    TRY(std::string hash, hash_initial_password(std::move(body.password)));

    TRY(auto tx, pool.begin());
    // The share locks of this check and the next last until the transaction ends, so neither the
    // department nor the role can be switched off between its check and the commit.
    TRY_DO(require_active_department(tx, identity, body.department));
    TRY_DO(check_assignable_role(tx, identity, body.role));
    std::vector<std::int32_t> areas;
    // With both lists absent nothing is resolved and the account starts without common areas.
    if (body.common_area_ids || body.common_area_public_ids) {
        TRY(areas, resolve_common_area_ids(tx, identity.org_num, body.common_area_ids, body.common_area_public_ids));
    }
    NewAccount account;
    account.oid = identity.oid;
    account.username = username;
    account.real_name = real_name;
    account.password_hash = std::move(hash);
    account.card = card;
    account.user_num = user_num;
    account.common_area_ids = std::move(areas);
    account.org_num = identity.org_num;
    account.department_id = body.department;
    account.role_id = body.role;
    account.must_change_password = true;
    TRY(std::int32_t id, create_user(tx, account, "登录账号已被使用"));
    // Written in the same transaction, so the account and its audit row are stored together or not
    // at all.
    TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, "users.create", id));
    TRY_DO(tx.commit());
    return json_response(Json{{"id", id}});
}

}  // namespace tessaro::users
