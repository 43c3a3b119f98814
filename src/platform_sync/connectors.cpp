/*
 * Loads a connector row and answers small questions about it without further database work. A
 * failed query is an error, whereas a missing row is a normal result.
 */
#include "platform_sync/connectors.hpp"

#include "core/json.hpp"
#include "core/stored_secret.hpp"
#include "core/text.hpp"

namespace tessaro::platform_sync {

namespace {

constexpr std::string_view kSelectConnector = R"sql(
SELECT enabled, tenant_id, app_id, app_secret, extra_config
FROM ruvodev_native.platform_connectors
WHERE org_num = $1 AND platform = $2)sql";

}  // namespace

Result<PlatformConnector> load_platform_connector(const db::DbPool& pool, std::int32_t org_num, std::string_view platform) {
    PlatformConnector c;
    c.org_num = org_num;
    c.platform = std::string(platform);
    TRY(auto row, pool.query_opt<bool, std::string, std::string, std::string, std::string>(kSelectConnector, org_num,
                                                                                          platform));
    // At this point c holds the organisation and platform asked for, with defaults elsewhere.
    if (!row) return c;
    auto& [enabled, tenant, app, secret, extra] = *row;
    c.enabled = enabled;
    c.tenant_id = std::move(tenant);
    c.app_id = std::move(app);
    // The secret must be opened before the next line moves the stored text away. An empty result
    // makes connector_has_credentials answer false.
    c.app_secret = open_stored_secret(secret).text_or_empty();
    c.stored_app_secret = std::move(secret);
    c.extra_config = std::move(extra);
    return c;
}

bool connector_has_credentials(const PlatformConnector& c) {
    return !text::trim(c.app_id).empty() && !text::trim(c.app_secret).empty();
}

std::string extra_config_str(std::string_view extra_config, std::string_view key) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // ends as the empty text.
    Json doc = Json::parse(extra_config, nullptr, false);
    if (!doc.is_object()) return "";
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return "";
    return text::trimmed(it->get<std::string>());
}

}  // namespace tessaro::platform_sync
