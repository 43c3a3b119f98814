#pragma once
// The guards every change of an account passes, whoever makes it (console, open interface, legacy
// records, platform sync): may the acting identity touch the target, may a department or role be
// used, may accounts be switched off or removed. All but the rule test run in the caller's open
// transaction and leave their row locks until it ends; none commits or writes an audit row. A refusal
// is returned for the caller to return, which rolls its transaction back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::users {

using auth::ResolvedIdentity;

inline constexpr ApiError kInactiveDepartment{400, "所选部门已停用或不可用，请重新选择"};
inline constexpr ApiError kRoleNotAssignable{403, "此角色不可分配"};

// Rule 30 and role level 1 or 2; no database.
Result<void> require_user_management_rule(const ResolvedIdentity& identity);

// The department must be active in the organisation; its row is share-locked.
Result<void> lock_active_department(db::Executor& tx, std::int32_t org_num, std::int32_t department_id);
// A department manager may only use the departments they manage (tested without a query); then the
// department must be active.
Result<void> require_active_department(db::Executor& tx, const ResolvedIdentity& identity, std::int32_t department_id);

// An administrator passes at once (nothing is locked). Anyone else may act only on an ordinary member
// of a managed department other than themselves, whose row is then locked for update.
Result<void> lock_managed_user(db::Executor& tx, const ResolvedIdentity& identity, std::int32_t user_id);

// The identity may give this enabled role; the role row is share-locked.
Result<void> check_assignable_role(db::Executor& tx, const ResolvedIdentity& identity, std::int32_t role_id);

// Whether the accounts may be switched off (delete_mode false) or soft-deleted (true): no enabled API
// key acts as one of them, the organisation keeps a usable administrator outside them, and for
// deletion none has attendance data. Callers lock the targets first.
Result<void> guard_user_removal(db::Executor& tx, std::int32_t org_num, const std::vector<std::int32_t>& user_ids,
                                bool delete_mode);

// Present texts trimmed of white space (a blank text becomes empty, not absent).
std::optional<std::string> trim_optional_text(const std::optional<std::string>& text);
// Something before the first at sign, and a full stop after it that is not the last character.
bool has_dotted_email_domain(std::string_view text);
// For an ascending list: whether two neighbours are equal.
bool has_adjacent_duplicates(const std::vector<std::int32_t>& sorted_ids);

}  // namespace tessaro::users
