/*
 * Tests read-only before the grants, so an administrator marked read-only is still refused; an
 * identity matching no grant falls through to kNoPermission.
 */
#include "ta_shifts/roster/roster_access.hpp"

#include "core/auth/permissions.hpp"

namespace tessaro::ta {

Result<void> require_roster_writer(const auth::ResolvedIdentity& who) {
    if (who.readonly) return std::unexpected(kRosterReadonly);
    if (who.scope == 1 || who.scope == 2 || who.has_rule(auth::kRuleUserManagement) ||
        who.has_rule(auth::kRuleSettings) || who.has_rule(auth::kRuleDepartments))
        return {};
    return std::unexpected(auth::kNoPermission);
}

}  // namespace tessaro::ta
