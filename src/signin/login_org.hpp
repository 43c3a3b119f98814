#pragma once
// Which organisation a login belongs to before anybody has signed in: the one organisation of a
// single-organisation deployment, the organisation of a typed code or number, the organisation
// whose dedicated host the browser came through, or none (the login then searches every
// organisation). Also the login page's context and the list of organisations a user may pick.

#include <cstdint>
#include <optional>
#include <string>

#include "core/auth/deployment.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::auth {

struct OrgInfo {
    std::int32_t org_num = 0;
    std::string org_code;  // empty when the organisation has none
    std::string official_name;
    bool active = true;
    bool login_enabled = true;

    bool usable() const { return active && login_enabled; }
};

struct LoginOrg {
    enum class Kind { Single, Dedicated, None, InvalidEntry, Disabled };
    Kind kind = Kind::None;
    OrgInfo org;  // for Single, Dedicated and Disabled

    // The organisation the account search is limited to, if any.
    std::optional<std::int32_t> known_org() const {
        if (kind == Kind::Single || kind == Kind::Dedicated) return org.org_num;
        return std::nullopt;
    }
};

// The organisation's code, display name and state; none when the number is known nowhere.
Result<std::optional<OrgInfo>> load_org_info(const db::DbPool& pool, std::int32_t org_num);

Result<LoginOrg> resolve_login_org(const db::DbPool& pool, const DeploymentSettings& settings,
                                   std::optional<std::int32_t> requested_org, std::optional<std::string> code,
                                   std::optional<std::string> forwarded_host);

// GET /api/session/login-context
Result<http::Response> get_login_context(http::Request& req, const db::DbPool& pool);
// GET /api/session/organizations
Result<http::Response> list_organizations(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::auth
