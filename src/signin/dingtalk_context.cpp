#include "signin/dingtalk_context.hpp"

#include "core/error_log.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform_sync/connectors.hpp"

namespace tessaro::auth {

namespace {

constexpr std::string_view kFirstDingTalkOrg =
    "SELECT org_num FROM ruvodev_native.platform_connectors WHERE platform='dingtalk' AND enabled=true "
    "ORDER BY org_num ASC LIMIT 1";

// The organisation's registered name, else its company name, else its number.
constexpr std::string_view kSelectOrgName =
    "SELECT coalesce(nullif(btrim(org_name), ''), nullif(btrim(org_company), ''), org_num::text) "
    "FROM vorn_common.think_organization WHERE org_num=$1 LIMIT 1";

constexpr std::string_view kFallbackOrgName = "砺衡无感考勤";

struct DingTalkContextQuery {
    std::optional<std::int32_t> org_num;
    TESSARO_FIELDS(DingTalkContextQuery, org_num)
};

// The organisation: the one asked for, else a single-organisation deployment's, else the lowest
// number with DingTalk switched on. A failed search reads as none.
std::optional<std::int32_t> choose_org(const db::DbPool& pool, std::optional<std::int32_t> asked) {
    if (asked && *asked > 0) return asked;
    if (std::int32_t single = single_org_mode(); single > 0) return single;
    auto first = pool.query_opt<std::int32_t>(kFirstDingTalkOrg);
    if (!first) return std::nullopt;
    return *first;
}

}  // namespace

Result<http::Response> get_dingtalk_context(http::Request& req, const db::DbPool& pool) {
    TRY(auto query, http::read_query<DingTalkContextQuery>(req));
    const Json unavailable{{"enabled", false}};
    auto org = choose_org(pool, query.org_num);
    if (!org) return json_response(unavailable);
    // The loader logs its own database failure; the answer is then only "not usable".
    auto connector = platform_sync::load_platform_connector(pool, *org, "dingtalk");
    if (!connector) return json_response(unavailable);
    bool enabled = connector->enabled && platform_sync::connector_has_credentials(*connector);
    std::string org_name(kFallbackOrgName);
    if (auto name = pool.query_opt<std::string>(kSelectOrgName, *org); name && *name) org_name = **name;
    return json_response(Json{{"enabled", enabled},
                              {"org_num", *org},
                              {"org_name", org_name},
                              {"corp_id", text::trimmed(connector->tenant_id)},
                              {"app_key", text::trimmed(connector->app_id)},
                              {"agent_id", platform_sync::extra_config_str(connector->extra_config, "agent_id")},
                              {"h5_domain", platform_sync::extra_config_str(connector->extra_config, "h5_domain")}});
}

}  // namespace tessaro::auth
