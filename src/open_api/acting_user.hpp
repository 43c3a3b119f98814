#pragma once
// The employee an open call acts for when the caller names one in "X-Acting-User": a kind and a value,
// "wecom:<userid>", "dingtalk:<unionid or userid>", "feishu:<open_id>", "outlook:<email or object id>"
// or "username:<login name>", looked up among the key's organisation's accounts that are not deleted.
// The employee must be usable (load_user_identity); the lookups only read.
//
// Also the identity an open call acts as once its key was checked (acting_identity).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/http/headers.hpp"
#include "open_api/envelope.hpp"

namespace tessaro::open_api {

struct OpenCall;

// The raw value of "x-acting-user", or none.
std::optional<std::string_view> get_acting_user_header(const http::Headers& headers);
// The value as the checks use it: none unless it is visible ASCII (with tabs) and not blank; trimmed.
std::optional<std::string> acting_user_reference(const http::Headers& headers);

struct ActingUser {
    auth::ResolvedIdentity identity;
    std::string reference;  // the trimmed kind, ":" and the trimmed value
};

// The employee a call acts as: for a writing call the identity narrowed to its roles that are not
// read-only, which is what writes are judged by; for a reading call the identity as loaded.
auth::ResolvedIdentity acting_identity(const OpenCall& call);

OpenResult<ActingUser> resolve_acting_user(const db::DbPool& pool, std::string_view text, std::int32_t org_num);

inline constexpr std::string_view kInvalidActingUser =
    "X-Acting-User 格式须为 wecom:<userid>、dingtalk:<unionid>、feishu:<open_id>、outlook:<email_or_oid> 或 "
    "username:<账号>";

}  // namespace tessaro::open_api
