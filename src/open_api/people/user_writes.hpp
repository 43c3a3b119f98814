#pragma once
// What the open employee writers share: the defaults of a new account (the organisation's default
// department and role, else its first active department and least privileged active role) and the
// password of an account that may not sign in until one is set.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"

namespace tessaro::open_api::people {

// "!sync:" and 32 hexadecimal digits of a new random UUID: matches no password.
std::string unusable_password();

// Database failures count as no value.
std::optional<std::int32_t> default_department_in(db::Executor& tx, std::int32_t org);
std::optional<std::int32_t> default_role_in(db::Executor& tx, std::int32_t org);

}  // namespace tessaro::open_api::people
