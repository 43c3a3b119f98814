/*
 * Answers the read requests for an organisation's branding from its stored setting rows. Each
 * handler first settles which organisation it may show, by path number, by session or by settings
 * permission, and then loads the rows and builds the branding from them. The two plain views hand
 * that straight to branding_response, while the form unwraps it and adds raw settings, lifecycle
 * facts and the version a save must send back.
 */
#include "branding/branding_views.hpp"

#include "branding/branding.hpp"
#include "core/auth/deployment.hpp"
#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"

namespace tessaro::branding {

namespace {

constexpr ApiError kNoOrganisation{404, "组织不存在"};

// An organisation that may sign in: registered, and active with login on (no lifecycle row counts as
// both).
constexpr std::string_view kSelectOrgMaySignIn = R"sql(
SELECT EXISTS (
    SELECT 1 FROM vorn_common.think_organization o
      LEFT JOIN ruvodev_native.org_lifecycle lc ON lc.org_num = o.org_num
     WHERE o.org_num = $1 AND coalesce(lc.status, 'active') = 'active' AND coalesce(lc.login_enabled, true)))sql";

// The official name (lifecycle display name, registered name, company, else the number), the entry
// code and the custom login domain; always one row.
constexpr std::string_view kSelectOrgFacts = R"sql(
SELECT coalesce(nullif(btrim(lc.display_name), ''), nullif(btrim(o.org_name), ''), nullif(btrim(o.org_company), ''),
                s.n::text),
       coalesce(lc.org_code, ''), coalesce(lc.custom_domain, '')
  FROM (SELECT $1::int AS n) s
  LEFT JOIN vorn_common.think_organization o ON o.org_num = s.n
  LEFT JOIN ruvodev_native.org_lifecycle lc ON lc.org_num = s.n)sql";

// A stored image reference that is there but gives no image.
bool image_missing(const std::vector<BrandingSettingRow>& rows, std::string_view name, const std::optional<std::string>& image) {
    // An absent row and an empty value both count as no reference and give false; a non-empty
    // value with no image in hand gives true, so the form can tell a lost picture from one that
    // was not set.
    return !branding_setting_value(rows, name).value_or("").empty() && !image;
}

}  // namespace

Result<http::Response> get_org_branding(http::Request& req, const db::DbPool& pool) {
    TRY(auto org, http::path_param<std::int32_t>(req, "org"));
    auth::DeploymentSettings deployment = auth::load_deployment_settings();
    // With single_org 5, a request for organisation 7 ends here without a query. Unknown, negative
    // and disabled organisations get the same 404, so the answer does not reveal which case
    // applied.
    if (deployment.single_org && *deployment.single_org != org) return std::unexpected(kNoOrganisation);
    if (org < 0) return std::unexpected(kNoOrganisation);
    TRY(bool may_sign_in, pool.query_one<bool>(kSelectOrgMaySignIn, org));
    if (!may_sign_in) return std::unexpected(kNoOrganisation);
    TRY(auto rows, load_branding_settings(pool, org));
    return branding_response(load_branding(rows, pool, false));
}

Result<http::Response> get_session_branding(http::Request& req, const db::DbPool& pool) {
    // This extractor skips the password-change check that session_user_extractor makes, so a user
    // who must still change the password gets the branding too.
    TRY(auto who, auth::session_identity_extractor(req, pool));
    TRY(auto rows, load_branding_settings(pool, who.org_num));
    return branding_response(load_branding(rows, pool, false));
}

Result<http::Response> get_branding_settings(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_settings_permission(req, pool));
    TRY(auto rows, load_branding_settings(pool, who.org_num));
    TRY(auto branding, load_branding(rows, pool, true));
    TRY(auto facts, (pool.query_one<std::string, std::string, std::string>(kSelectOrgFacts, who.org_num)));
    auto& [official_name, org_code, custom_domain] = facts;
    bool single = auth::load_deployment_settings().single_org.has_value();
    // The version comes from the same rows as the values shown, so it describes exactly what the
    // administrator sees. A missing account_append_show row compares unequal to "1" and reads as
    // off.
    return json_response(Json{
        {"branding", serialize_branding(branding)},
        {"version", branding_version(rows)},
        {"logo_missing", image_missing(rows, "web_site_logo", branding.logo)},
        {"favicon_missing", image_missing(rows, "web_favicon_logo", branding.favicon)},
        {"account_append_show", branding_setting_value(rows, "account_append_show") == "1"},
        {"account_suffix", branding_setting_value(rows, "account_suffix").value_or("")},
        {"org_num", who.org_num},
        {"official_org_name", official_name},
        {"org_code", org_code},
        {"custom_domain", custom_domain},
        {"deployment_mode", single ? "single" : "multi"},
    });
}

}  // namespace tessaro::branding
