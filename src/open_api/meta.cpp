/*
 * Answers a key test from the checked key's context, with one lookup for the organisation's
 * display name. That lookup can't fail the call, since the number stands in for a name that can't
 * be had. The rest is copied from the key and the identity it acts as.
 */
#include "open_api/meta.hpp"

#include "signin/login_org.hpp"

namespace tessaro::open_api {

OpenResult<OpenAnswer> get_open_api_meta_body(const OpenCall& call) {
    const OpenApiKeyContext& key = call.key;
    // The organisation's display name; its number when it has none or the lookup fails.
    std::string org_name = std::to_string(key.org_num);
    // The order matters: the query must have worked before the optional is tested, and a row must
    // be there before its name is read.
    if (auto info = auth::load_org_info(key.pool, key.org_num); info && *info && !(*info)->official_name.empty())
        org_name = (*info)->official_name;

    const auth::ResolvedIdentity& who = key.identity;
    return OpenAnswer{200, Json{{"ok", true},
                                {"org_num", key.org_num},
                                {"org_name", org_name},
                                {"key_name", key.key_name},
                                {"key_prefix", key.key_prefix},
                                {"platform", key.platform},
                                {"scopes", key.scopes},
                                {"acting_user",
                                 {{"id", who.user_id},
                                  {"org_num", key.org_num},
                                  {"name", who.display_name},
                                  {"role", who.role_title},
                                  {"audit_auth", who.audit ? 1 : 0},
                                  {"readonly", who.readonly}}}}};
}

}  // namespace tessaro::open_api
