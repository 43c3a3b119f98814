#pragma once
// An organisation's connector to one outside platform, as the sign-in side reads it: whether it is
// switched on, its tenant and application ids, its application secret and its extra settings. An
// organisation without a row has the default connector (off, no credentials, no extra settings).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::platform_sync {

struct PlatformConnector {
    std::int32_t org_num = 0;
    std::string platform;
    bool enabled = false;
    std::string tenant_id;
    std::string app_id;
    std::string app_secret;         // opened
    std::string stored_app_secret;  // as stored
    std::string extra_config = "{}";
};

Result<PlatformConnector> load_platform_connector(const db::DbPool& pool, std::int32_t org_num, std::string_view platform);
// Whether the connector holds what its platform needs to sign in: for DingTalk the application key
// and secret, both non-blank.
bool connector_has_credentials(const PlatformConnector& connector);
// The trimmed string member `key` of the extra settings, or the empty text.
std::string extra_config_str(std::string_view extra_config, std::string_view key);

}  // namespace tessaro::platform_sync
