/*
 * Tests a resolved identity for reading, reviewing or managing captures; a refusal is
 * kNoPermission, a pass an empty result.
 */
#include "ta_punches/strangers/stranger_access.hpp"

#include "core/auth/permissions.hpp"

namespace tessaro::ta::strangers {

Result<void> require_stranger_read(const auth::ResolvedIdentity& who) {
    if (!auth::is_device_administrator(who)) return std::unexpected(auth::kNoPermission);
    return {};
}

Result<void> require_stranger_review(const auth::ResolvedIdentity& who) {
    if (who.readonly || !auth::is_device_administrator(who)) return std::unexpected(auth::kNoPermission);
    return {};
}

Result<void> require_stranger_manage(const auth::ResolvedIdentity& who) {
    if (who.readonly) return std::unexpected(auth::kNoPermission);
    // A scope of 2 passes without either rule; any other scope needs at least one of the two.
    if (who.scope != 2 && !who.has_rule(auth::kRuleSettings) && !who.has_rule(auth::kRuleEdgeDevices))
        return std::unexpected(auth::kNoPermission);
    return {};
}

}  // namespace tessaro::ta::strangers
