#pragma once
// Signing accounts out everywhere: their session rows go inside the changing transaction, so the
// next request with an old token answers 401 once the change commits.

#include <cstdint>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::users {

Result<void> sign_out_accounts(db::Executor& tx, const std::vector<std::int32_t>& user_ids);

}  // namespace tessaro::users
