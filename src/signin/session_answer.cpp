/*
 * Builds the session answer as one JSON object that starts from identity_json and gains keys step
 * by step. A failed read of the modules, list setting, profile or common areas ends the request
 * with that error, while a public origin or impersonation that cannot be determined merely leaves
 * its key out. The profile step also settles the organisation name that the impersonation step
 * uses, so their order matters.
 */
#include "signin/session_answer.hpp"

#include "core/auth/session_token.hpp"
#include "core/public_origin/public_origin.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/version_info.hpp"
#include "list_display/list_display.hpp"
#include "org_modules/effective_values.hpp"
#include "org_modules/modules_cache.hpp"
#include "signin/org_name_sql.hpp"
#include "users/common_areas.hpp"

namespace tessaro::auth {

namespace {

// The account's profile columns; no test of deletion or status (the identity decided those).
constexpr std::string_view kSelectProfileColumns =
    "SELECT coalesce(a.username,''), coalesce(d.name,''), " TESSARO_ORG_DISPLAY_NAME_SQL("a.org_num", "lc", "o") ",\n"
    "       coalesce(lc.org_code,''), ua.avatar_data\n"
    "FROM vorn_common.think_admin a\n"
    "LEFT JOIN vorn_common.think_department d ON d.id=a.department_id AND (d.org_num=a.org_num OR d.org_num=-1)\n"
    "LEFT JOIN vorn_common.think_organization o ON o.org_num=a.org_num\n"
    "LEFT JOIN ruvodev_native.org_lifecycle lc ON lc.org_num=a.org_num\n"
    "LEFT JOIN ruvodev_native.user_avatars ua ON ua.user_id=a.id AND ua.org_num=a.org_num\n"
    "WHERE a.id=$1 AND a.org_num=$2\n"
    "LIMIT 1";

// Takes the token's hash as $1 and the token itself as $2, so a session row stored under either
// form is found; an expired row is ignored.
constexpr std::string_view kSelectImpersonator =
    "SELECT impersonator_uid FROM ruvodev_native.sessions WHERE (key=$1 OR key=$2) AND until > now() LIMIT 1";

// Entries written as true or false are the same for every organisation; the others follow its
// modules. away_monitor goes with advanced_booking, and ai_edge_vision with live_transcription.
// ai_configured needs both the assistant switched on and a non-empty effective key. With
// advanced_booking off, the default tab is "quick" whatever tab is stored.
Json capabilities_json(const org_modules::OrgModuleConfig& m, const LanguageModelKeys& keys) {
    return Json{
        {"signage", false},
        {"ink", false},
        {"lcd_programs", false},
        {"lcd_templates", true},
        {"advanced_booking", m.advanced_booking},
        {"away_monitor", m.advanced_booking},
        {"ruvodev_minutes", m.ruvodev_minutes_enabled},
        {"executive_meetings", m.executive_meetings},
        {"live_transcription", m.live_transcription},
        {"ai_edge_vision", m.live_transcription},
        {"ai_assistant", m.ai_assistant_enabled},
        {"ai_configured", m.ai_assistant_enabled && !org_modules::effective_llm_api_key(m.llm.api_key, keys).empty()},
        {"ai_model", org_modules::effective_llm_model(m.llm.model)},
        {"integrations", true},
        {"multi_platform_sync", true},
        {"dingtalk_workflow", true},
        {"open_api", true},
        {"default_booking_tab", m.advanced_booking ? m.default_booking_tab : "quick"},
        {"ruvodev_categories", m.ruvodev_categories},
        {"compiled", {{"signage", false}, {"ink", false}}},
    };
}

// The operator acting as this user, when the session presented as a cookie is an impersonation.
// A failed read leaves the answer without it.
std::optional<std::int32_t> impersonator(const db::DbPool& pool, const http::Headers& headers) {
    auto token = session_token_from_cookie(headers);
    if (!token) return std::nullopt;
    auto row = pool.query_opt<std::optional<std::int32_t>>(kSelectImpersonator, sha256_hex(*token), *token);
    // Three layers are opened here: the result of the read, the row, and the nullable column. An
    // ordinary session with a null impersonator_uid therefore gives nullopt, just as having no row
    // does.
    if (!row || !*row) return std::nullopt;
    return **row;
}

}  // namespace

Result<Json> get_session(const db::DbPool& pool, const ResolvedIdentity& identity, const http::Headers& headers,
                         const LanguageModelKeys& keys) {
    Json out = identity_json(identity);

    TRY(auto modules, org_modules::get_org_modules_cached(pool, identity.org_num));
    out["capabilities"] = capabilities_json(modules, keys);
    out["lcd_program_admin"] = false;

    auto version = build_version_info();
    out["system_version"] = version.version;
    out["system_build_date"] = version.build_date;
    out["system_runtime_label"] = version.runtime_label;

    TRY(auto list_setting, list_display::load_list_display(pool, identity.org_num));
    // Having no stored row and having a row with a null value both reach the parser as nullopt, so
    // they give the same size.
    out["default_list_size"] = list_display::parse_list_display_size(list_setting ? list_setting->value : std::nullopt);

    // Without an origin the key is absent, not null.
    if (auto origin = public_origin::resolve_public_origin(pool, identity.org_num, headers)) out["public_origin"] = *origin;

    TRY(auto profile, (pool.query_opt<std::string, std::string, std::string, std::string, std::optional<std::string>>(
                          kSelectProfileColumns, identity.user_id, identity.org_num)));
    // Fallback for the impersonation entry when there is no profile row: organisation 42 is then
    // named "42".
    std::string org_name = std::to_string(identity.org_num);
    // No row is not an error here, unlike in load_session_profile: the answer just lacks these
    // keys. With a row, an account without an avatar gets an explicit null.
    if (profile) {
        auto& [username, department, name, code, avatar] = *profile;
        org_name = name;
        out["username"] = username;
        out["department_name"] = department;
        out["org_name"] = name;
        out["org_code"] = code;
        out["avatar"] = avatar ? Json(*avatar) : Json(nullptr);
    }
    out["is_platform_admin"] = false;

    // Stays after the profile block, because org_name holds only the number until then.
    if (auto operator_uid = impersonator(pool, headers))
        out["impersonating"] =
            Json{{"operator_uid", *operator_uid}, {"target_org_num", identity.org_num}, {"target_org_name", org_name}};

    TRY(auto areas, users::load_users_common_areas(pool, identity.org_num, identity.user_id));
    auto lists = users::common_areas_json(areas);
    out["common_area_ids"] = lists.ids;
    out["common_area_public_ids"] = lists.public_ids;
    out["common_areas"] = lists.areas;
    return out;
}

Result<http::Response> get_session_route(http::Request& req, const db::DbPool& pool, const Settings& settings) {
    // The header promises an answer also for an account that must change its password first. The
    // profile routes, which refuse such an account, use session_user_extractor instead, so the two
    // extractors are not interchangeable.
    TRY(auto identity, session_identity_extractor(req, pool));
    TRY(auto answer, get_session(pool, identity, req.headers, settings.language_model_keys));
    return json_response(answer);
}

}  // namespace tessaro::auth
