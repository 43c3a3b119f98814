/*
 * Reduces a stored invitation to one word; the first matching test wins, so a revoked link reads
 * "revoked" even when spent or expired.
 */
#include "invitations/invitation_state.hpp"

namespace tessaro::invitations {

std::string_view derived_state(const StoredInvitationState& s) {
    if (s.status == "revoked") return "revoked";
    if (s.status == "accepted" || s.used_count >= s.max_uses) return "accepted";
    if (s.expired) return "expired";
    return "pending";
}

}  // namespace tessaro::invitations
