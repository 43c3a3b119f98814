#pragma once
// What the open employee writers share: the defaults of a new account (the organisation's default
// department and role, else its first active department and least privileged active role) and the
// password of an account that may not sign in until one is set.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"

namespace tessaro::open_api::people {

// "!sync:" and 32 hexadecimal digits of a new random UUID: matches no password.
std::string unusable_password();

inline constexpr std::string_view kFirstActiveDepartment = R"sql(
SELECT id::int FROM vorn_common.think_department
 WHERE org_num = $1 AND id > 0 AND status = 1
 ORDER BY sort, id
 LIMIT 1)sql";

inline constexpr std::string_view kLeastPrivilegedRole = R"sql(
SELECT id::int FROM vorn_common.think_auth_group
 WHERE org_num = $1 AND status = 1
 ORDER BY coalesce(view_permissions, 0), sort, id
 LIMIT 1)sql";

// The organisation's first active department and its least privileged active role, by their order;
// none when it has none. On the pool or in a transaction.
template <class Db>
db::DbResult<std::optional<std::int32_t>> first_active_department(Db& db, std::int32_t org) {
    return db.template query_opt<std::int32_t>(kFirstActiveDepartment, org);
}
template <class Db>
db::DbResult<std::optional<std::int32_t>> least_privileged_role(Db& db, std::int32_t org) {
    return db.template query_opt<std::int32_t>(kLeastPrivilegedRole, org);
}

// Database failures count as no value.
std::optional<std::int32_t> default_department_in(db::Executor& tx, std::int32_t org);
std::optional<std::int32_t> default_role_in(db::Executor& tx, std::int32_t org);

}  // namespace tessaro::open_api::people
