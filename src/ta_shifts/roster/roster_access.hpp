#pragma once
// Who may change the roster (single cells, batch undo): nobody whose roles are all read-only, then a
// department-scoped role or an administrator (role levels 1 and 2) or a holder of the user-management,
// settings or department rule (30, 33, 34). Which employees they may change is the department scope's
// decision.

#include "core/auth/identity.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

inline constexpr ApiError kRosterReadonly{403, "只读角色无法修改排班"};

// 403 "只读角色无法修改排班" for a read-only identity, else 403 "当前账号没有此权限" unless it may.
Result<void> require_roster_writer(const auth::ResolvedIdentity& who);

}  // namespace tessaro::ta
