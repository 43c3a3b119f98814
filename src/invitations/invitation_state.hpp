#pragma once
// The state an invitation shows to people. The stored status is only ever pending, accepted or
// revoked; expiry and a used-up link are derived when read.

#include <cstdint>
#include <string_view>

namespace tessaro::invitations {

struct StoredInvitationState {
    std::string_view status;  // 'pending', 'accepted' or 'revoked'
    std::int32_t max_uses = 1;
    std::int32_t used_count = 0;
    bool expired = false;     // expires_at <= now(), as the database tells it
};

// "revoked", then "accepted" (also for a pending link whose uses are spent), then "expired", else
// "pending".
std::string_view derived_state(const StoredInvitationState& s);

}  // namespace tessaro::invitations
