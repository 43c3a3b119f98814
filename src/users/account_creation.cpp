#include "users/account_creation.hpp"

#include <optional>

#include "core/auth/password.hpp"
#include "core/auth/session_token.hpp"
#include "core/db/locks.hpp"
#include "core/text.hpp"
#include "users/account_guards.hpp"
#include "users/common_areas.hpp"

namespace tessaro::users {

namespace {

constexpr ApiError kBadInitialPassword{400, "初始密码须至少 10 个字符且不超过 72 字节"};
constexpr ApiError kCannotSavePassword{500, "无法保存密码"};

constexpr std::string_view kNameTaken = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_admin
                WHERE org_num = $1 AND is_delete = 0 AND lower(username) = lower($2)))sql";

constexpr std::string_view kInsertAccount = R"sql(
INSERT INTO vorn_common.think_admin
       (oid, username, real_name, nickname, password, card, phone, email, "englishName", common_area_ids,
        org_num, department_id, groupid, resetting_code, disable, status, is_delete)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10::int[], $11, $12, $13, $14::smallint, 1, 1, 0)
RETURNING id::int)sql";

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
    TRY(bool exists, tx.query_one<bool>(kNameTaken, account.org_num, username));
    if (exists) return std::unexpected(taken);

    auto areas = validate_common_area_ids(account.common_area_ids);
    if (!areas) return std::unexpected(ApiError{400, areas.error()});

    auto id = tx.query_one<std::int32_t>(kInsertAccount, account.oid, username, real_name, nickname,
                                         account.password_hash, card, phone, email, english_name, *areas,
                                         account.org_num, account.department_id, account.role_id,
                                         account.must_change_password ? 1 : 0);
    if (!id) {
        if (id.error().is_unique_violation()) return std::unexpected(taken);
        return std::unexpected(Failure(id.error()));
    }
    return *id;
}

Result<std::string> hash_initial_password(std::string password) {
    if (text::char_count(password) < 10 || password.size() > 72) return std::unexpected(kBadInitialPassword);
    auto hash = auth::hash_password(password);
    if (!hash) return std::unexpected(kCannotSavePassword);
    return std::move(*hash);
}

}  // namespace tessaro::users
