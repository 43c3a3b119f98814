/*
 * Decides who may write the working-time settings. The writer check tests the read-only flag
 * first, so neither scope 2 nor a held rule can override it.
 */
#include "ta_shifts/mod/settings_access.hpp"

#include "core/auth/permissions.hpp"

namespace tessaro::ta {

bool can_manage_attendance_settings(const auth::ResolvedIdentity& who) {
    return who.scope == 2 || who.has_rule(auth::kRuleSettings) || who.has_rule(auth::kRuleDepartments) ||
           who.has_rule(auth::kRuleUserManagement);
}

Result<void> require_attendance_settings_writer(const auth::ResolvedIdentity& who) {
    if (who.readonly) return std::unexpected(kSettingsReadonly);
    if (!can_manage_attendance_settings(who)) return std::unexpected(auth::kNoPermission);
    return {};
}

}  // namespace tessaro::ta
