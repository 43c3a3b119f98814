#pragma once
// The one way every creator inserts an account (console form, invitations, workbook import, open
// interface, legacy records): trimmed and bounded texts, and a login name unique per organisation
// regardless of letter case, under the account-creation and per-name advisory locks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::users {

struct NewAccount {
    std::string oid;
    std::string username;
    std::string real_name;
    std::string nickname;
    std::string password_hash;
    std::string card;
    std::string phone;
    std::string email;
    std::string english_name;
    std::string user_num;  // the employee number; empty leaves it unset
    std::vector<std::int32_t> common_area_ids;
    std::int32_t org_num = 0;
    std::int32_t department_id = 0;  // callers check department and role first
    std::int32_t role_id = 0;
    bool must_change_password = true;
};

// The new account's id. A taken login name (also one taken by a concurrent writer that bypassed the
// lock and hit the unique index) answers 409 with the caller's text.
Result<std::int32_t> create_user(db::Executor& tx, const NewAccount& account, std::string_view taken_message);

// Whether a live account of the organisation has this login name, letter case ignored.
Result<bool> login_name_taken(db::Executor& tx, std::int32_t org_num, std::string_view username);

// bcrypt of cost 12 on the blocking pool, for an initial password of at least 10 characters and at
// most 72 bytes, used as given (never trimmed). Holds no connection; call it before a transaction.
Result<std::string> hash_initial_password(std::string password);

// POST "/api/users".
Result<http::Response> create_user_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
