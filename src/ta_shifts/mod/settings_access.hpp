#pragma once
// Who may change the working-time settings (shifts, attendance groups, holidays): nobody whose roles
// are all read-only, then an administrator (role level 2) or a holder of the settings, department or
// user-management rule (33, 34, 30).

#include "core/auth/identity.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

inline constexpr ApiError kSettingsReadonly{403, "只读角色无法修改排班与班次设置"};

bool can_manage_attendance_settings(const auth::ResolvedIdentity& who);

// 403 "只读角色无法修改排班与班次设置" for a read-only identity, else 403 "当前账号没有此权限" unless
// can_manage_attendance_settings passes.
Result<void> require_attendance_settings_writer(const auth::ResolvedIdentity& who);

}  // namespace tessaro::ta
