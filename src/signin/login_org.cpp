/*
 * Turns what a login attempt or the login page offers (a number, a typed code, a forwarded host)
 * into one LoginOrg verdict. Both callers go through resolve_login_org, which picks one source and
 * hands it to a helper; the helpers read the organisation's state through load_org_info. A
 * database failure travels as a failed Result, while an unknown or switched-off organisation is an
 * ordinary value whose kind the caller must check. get_login_context turns that verdict into the
 * page's JSON, and list_organizations answers from a query of its own.
 */
#include "signin/login_org.hpp"

#include "branding/branding.hpp"
#include "core/auth/session_token.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "signin/org_name_sql.hpp"

namespace tessaro::auth {

namespace {

// The one-row subselect makes this give exactly one row for any number, even an unknown one; the
// last column tells the two apart. A missing lifecycle row counts as active with login enabled,
// and a number that only appears on accounts still exists.
constexpr std::string_view kSelectOrgInfo =
    "SELECT coalesce(lc.org_code, ''), " TESSARO_ORG_DISPLAY_NAME_SQL("s.n", "lc", "o") ",\n"
    "       coalesce(lc.status, 'active') = 'active', coalesce(lc.login_enabled, true),\n"
    "       o.org_num IS NOT NULL OR lc.org_num IS NOT NULL\n"
    "           OR EXISTS (SELECT 1 FROM vorn_common.think_admin a WHERE a.org_num = s.n)\n"
    "FROM (SELECT $1::int AS n) s\n"
    "LEFT JOIN vorn_common.think_organization o ON o.org_num = s.n\n"
    "LEFT JOIN ruvodev_native.org_lifecycle lc ON lc.org_num = s.n";

constexpr std::string_view kSelectOrgByCode =
    "SELECT org_num FROM ruvodev_native.org_lifecycle WHERE org_code <> '' AND lower(org_code) = lower($1) LIMIT 1";

constexpr std::string_view kSelectOrgByDomain =
    "SELECT org_num FROM ruvodev_native.org_lifecycle WHERE custom_domain <> '' AND lower(custom_domain) = lower($1) "
    "LIMIT 1";

// Organisations a user may pick: active with login on and at least one usable account.
constexpr std::string_view kListOrganizations =
    "SELECT coalesce(json_agg(json_build_object(\n"
    "           'id', o.org_num,\n"
    "           'code', coalesce(nullif(btrim(lc.org_code), ''), o.org_num::text),\n"
    "           'name', " TESSARO_ORG_DISPLAY_NAME_SQL("o.org_num", "lc", "o") ")\n"
    "       ORDER BY o.create_time DESC NULLS LAST, o.org_num), '[]'::json)::text\n"
    "FROM vorn_common.think_organization o\n"
    "LEFT JOIN ruvodev_native.org_lifecycle lc ON lc.org_num = o.org_num\n"
    "WHERE o.org_num BETWEEN 0 AND 2147483647\n"
    "  AND coalesce(lc.status, 'active') = 'active' AND coalesce(lc.login_enabled, true) = true\n"
    "  AND EXISTS (SELECT 1 FROM vorn_common.think_admin a\n"
    "              JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num\n"
    "              WHERE a.org_num = o.org_num AND a.status = 1 AND a.disable = 1 AND a.is_delete = 0\n"
    "                AND g.status = 1)";

// Bytes, not characters, measured after trimming.
constexpr std::size_t kMaxCodeBytes = 64;

LoginOrg invalid_entry() { return LoginOrg{LoginOrg::Kind::InvalidEntry, {}}; }

// An organisation number named by a code, a number or a host: unknown, usable or disabled.
Result<LoginOrg> judge_org(const db::DbPool& pool, std::int32_t org_num, LoginOrg::Kind usable_kind) {
    // A failed query leaves here as an error, so InvalidEntry means that the number is unknown,
    // not that the database was unreachable.
    TRY(auto info, load_org_info(pool, org_num));
    if (!info) return invalid_entry();
    // Braced initialisers run left to right, so usable() is read before the info is moved out.
    return LoginOrg{info->usable() ? usable_kind : LoginOrg::Kind::Disabled, std::move(*info)};
}

// A code as the user typed it (or a configured host's value): the organisation with that code, else
// the organisation with that number; a requested number that differs makes the entry invalid.
Result<LoginOrg> look_up_code(const db::DbPool& pool, std::string_view raw, std::optional<std::int32_t> requested) {
    std::string_view code = text::trim(raw);
    if (code.empty() || code.size() > kMaxCodeBytes) return invalid_entry();
    TRY(auto found, pool.query_opt<std::int32_t>(kSelectOrgByCode, code));
    std::int32_t org_num = 0;
    // A code match comes before the numeric reading: if one organisation has the code "12", typing
    // 12 reaches it and not organisation number 12.
    if (found) {
        org_num = *found;
    } else {
        std::string err;
        // A leading minus is refused here, before parsing; the parser's message is dropped because
        // every bad code gets the same verdict.
        if (code.starts_with('-') || !http::text_parse::parse_integer(code, org_num, err)) return invalid_entry();
    }
    if (requested && *requested != org_num) return invalid_entry();
    return judge_org(pool, org_num, LoginOrg::Kind::Dedicated);
}

// The deployment's organisation is fixed, so a number or code can only confirm it, never select
// another.
Result<LoginOrg> resolve_single_org(const db::DbPool& pool, std::int32_t single,
                                    std::optional<std::int32_t> requested, const std::optional<std::string>& typed) {
    if (requested && *requested != single) return invalid_entry();
    TRY(auto info, load_org_info(pool, single));
    if (!info) return invalid_entry();
    // `typed` arrives trimmed and in lower case, so only the stored code needs lowering. With
    // organisation 5 and code "ABC", both "5" and " Abc " pass and "abd" is an invalid entry;
    // without a stored code only "5" passes.
    if (typed && *typed != std::to_string(single) && (info->org_code.empty() || *typed != text::to_lower_ascii(info->org_code)))
        return invalid_entry();
    return LoginOrg{info->usable() ? LoginOrg::Kind::Single : LoginOrg::Kind::Disabled, std::move(*info)};
}

Result<LoginOrg> resolve_host(const db::DbPool& pool, const DeploymentSettings& settings, const std::string& host) {
    std::string lowered = text::to_lower_ascii(host);
    // Configured hosts win over the custom domains in the database. The first match is final: if
    // its value names no organisation, the result is InvalidEntry and the database is not asked.
    for (const auto& [configured, value] : settings.org_domains)
        if (text::to_lower_ascii(configured) == lowered) return look_up_code(pool, value, std::nullopt);
    TRY(auto found, pool.query_opt<std::int32_t>(kSelectOrgByDomain, host));
    // An unknown host is no error, unlike an unknown code: the login goes on without an
    // organisation.
    if (!found) return LoginOrg{};
    TRY(auto info, load_org_info(pool, *found));
    if (!info) return LoginOrg{};
    return LoginOrg{info->usable() ? LoginOrg::Kind::Dedicated : LoginOrg::Kind::Disabled, std::move(*info)};
}

struct LoginContextQuery {
    std::optional<std::string> org;
    TESSARO_FIELDS(LoginContextQuery, org)
};

branding::BrandingSettings default_branding(const DeploymentSettings& settings) {
    branding::BrandingSettings b;
    b.title = settings.public_title;
    return b;
}

}  // namespace

// An empty optional means the number is unknown; an organisation that is switched off is still
// returned, with its flags telling so.
Result<std::optional<OrgInfo>> load_org_info(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto row, pool.query_one<std::string, std::string, bool, bool, bool>(kSelectOrgInfo, org_num));
    auto& [code, name, active, login_enabled, exists] = row;
    if (!exists) return std::optional<OrgInfo>();
    return std::optional<OrgInfo>(OrgInfo{org_num, std::move(code), std::move(name), active, login_enabled});
}

// Sources are tried in a fixed order: single-organisation setting, typed code, requested number,
// host. The host counts only when neither code nor number was given, so a typed code overrides a
// dedicated host.
Result<LoginOrg> resolve_login_org(const db::DbPool& pool, const DeploymentSettings& settings,
                                   std::optional<std::int32_t> requested_org, std::optional<std::string> code,
                                   std::optional<std::string> forwarded_host) {
    std::optional<std::string> typed;
    // A blank code counts as not given, so an empty form field does not make the entry invalid.
    if (code) {
        std::string t = text::to_lower_ascii(text::trim(*code));
        if (!t.empty()) typed = std::move(t);
    }
    if (settings.single_org) return resolve_single_org(pool, *settings.single_org, requested_org, typed);
    if (typed) return look_up_code(pool, *typed, requested_org);
    if (requested_org) return judge_org(pool, *requested_org, LoginOrg::Kind::Dedicated);
    if (!forwarded_host) return LoginOrg{};
    return resolve_host(pool, settings, *forwarded_host);
}

Result<http::Response> get_login_context(http::Request& req, const db::DbPool& pool) {
    TRY(auto query, http::read_query<LoginContextQuery>(req));
    DeploymentSettings settings = load_deployment_settings();
    TRY(LoginOrg login, resolve_login_org(pool, settings, std::nullopt, query.org, forwarded_host(req.headers)));
    using Kind = LoginOrg::Kind;
    bool single_mode = settings.single_org.has_value();
    bool named = login.kind == Kind::Single || login.kind == Kind::Dedicated;
    branding::BrandingSettings brand = default_branding(settings);
    // A disabled organisation keeps the default branding, though its code and name are still
    // reported below.
    if (named) {
        TRY(auto loaded, branding::load_public_branding(pool, login.org.org_num));
        brand = std::move(loaded);
    }
    Json org_code = nullptr, org_name = nullptr, error = nullptr;
    if (named || login.kind == Kind::Disabled) {
        // Without a code the number stands in, as in "12"; look_up_code reads such a value as a
        // number when no organisation has it as its code.
        org_code = login.org.org_code.empty() ? std::to_string(login.org.org_num) : login.org.org_code;
        org_name = login.org.official_name;
    }
    // These defaults stay for InvalidEntry and Disabled, which change only status and error: a
    // disabled organisation in multi mode reports entry "exclusive" with status "org_disabled".
    std::string entry = single_mode ? "single" : "exclusive", status = "ready";
    switch (login.kind) {
        case Kind::Single: entry = "single"; break;
        case Kind::Dedicated: entry = "exclusive"; break;
        case Kind::None: entry = "public"; break;
        case Kind::InvalidEntry:
            status = "invalid_entry";
            error = "专属登录入口无效，请核对单位代码或联系管理员";
            break;
        case Kind::Disabled:
            status = "org_disabled";
            error = "该单位已停用登录，请联系组织管理员";
            break;
    }
    return json_response(Json{{"mode", single_mode ? "single" : "multi"},
                              {"entry", entry},
                              {"status", status},
                              {"org_code", org_code},
                              {"org_name", org_name},
                              {"error", error},
                              {"branding", branding::serialize_branding(brand)}});
}

Result<http::Response> list_organizations(http::Request&, const db::DbPool& pool) {
    // With a single organisation there is nothing to pick, so the database is not asked.
    if (load_deployment_settings().single_org) return json_response(Json::array());
    // An aggregate without grouping gives one row even when no organisation qualifies, and its
    // coalesce makes that "[]", so the parse below has JSON text to work on.
    TRY(auto list, pool.query_one<std::string>(kListOrganizations));
    // Written compactly, in the key order the database built.
    return http::json_text_response(200, nlohmann::ordered_json::parse(list).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tessaro::auth
