/*
 * Decides, before a route's handler runs, whether a state-changing request may go on. Both layers
 * let API-key requests and reads through and have their own list of exempt paths. The
 * action-header layer judges by the request alone, while the read-only guard loads the session's
 * identity from the database and leaves its write view in the request's extensions, where
 * resolve_request_identity finds it.
 */
#include "core/auth/guards.hpp"

#include <array>

#include "core/auth/identity.hpp"
#include "core/auth/session_token.hpp"

namespace tessaro::auth {

namespace {

constexpr std::array<std::string_view, 10> kWebhookPlatforms = {
    "zoom", "wecom", "teams", "slack", "feishu", "google", "outlook", "dingtalk", "exchange", "tencent_ruvodev"};

// "/api/integrations/webhooks/{platform}/{org}" with a known platform word and 1 to 10 digits.
bool is_platform_callback(std::string_view path) {
    constexpr std::string_view kPrefix = "/api/integrations/webhooks/";
    if (!path.starts_with(kPrefix)) return false;
    path.remove_prefix(kPrefix.size());
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return false;
    // The cut is at the first slash, so anything after the organisation number makes the digit
    // test fail: "slack/12" passes, "slack/12/x" does not.
    std::string_view platform = path.substr(0, slash), org = path.substr(slash + 1);
    if (std::find(kWebhookPlatforms.begin(), kWebhookPlatforms.end(), platform) == kWebhookPlatforms.end()) return false;
    if (org.empty() || org.size() > 10) return false;
    for (char c : org)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool is_write_method(http::Method m) {
    return m == http::Method::Post || m == http::Method::Put || m == http::Method::Patch || m == http::Method::Delete;
}

bool action_header_exempt(std::string_view path) {
    // Entries compared with == exempt one path; those tested with starts_with exempt everything
    // below the prefix, so a new route under such a prefix is exempt as well.
    return path == "/door" || path.starts_with("/api/wecom/callback/") || is_platform_callback(path) ||
           path.starts_with("/apikey.php/") || path.starts_with("/api/open/v1/") ||
           path.starts_with("/api/ta/device-gateway/") || path == "/api/lcd-screen/presence" ||
           path == "/api/lcd-screen/environment" || path == "/api/lcd-screen/handoffs/status" ||
           path.starts_with("/api/transcript/ingest/") ||
           (path.starts_with("/api/lcd-screen/updates/") && path.ends_with("/report"));
}

bool readonly_guard_exempt(std::string_view path) {
    return path == "/api/session" || path == "/api/session/password" || path == "/api/session/platform-login" ||
           path == "/api/cli/exec" || path.starts_with("/api/open/v1/") || path.starts_with("/apikey.php/") ||
           path.starts_with("/api/ta/device-gateway/") ||
           (path.starts_with("/api/invitations/") && path.ends_with("/accept"));
}

http::Layer action_header_layer() {
    return [](http::Request& req, const http::Service& next) {
        if (req.ext.get<ApiKeyAuthenticated>()) return next(req);
        // A Bearer token without a cookie is a script's own credential, which no other site can send.
        if (!session_token_from_cookie(req.headers) && session_token_from_bearer(req.headers)) return next(req);
        // A request that carries both a cookie and a Bearer token reaches this point and is
        // treated as a cookie request, so a write then needs the header.
        if (!is_write_method(req.method) || action_header_exempt(req.path)) return next(req);
        auto header = http::usable_header(req.headers, "x-meeting-action");
        if (header && *header == "1") return next(req);
        return api_error_response(kNoPermission);
    };
}

http::Layer readonly_guard_layer(db::DbPool pool) {
    // The pool is captured by value because the layer runs after this function has returned.
    return [pool](http::Request& req, const http::Service& next) {
        if (req.ext.get<ApiKeyAuthenticated>()) return next(req);
        if (!is_write_method(req.method) || readonly_guard_exempt(req.path)) return next(req);
        auto identity = load_session_identity(pool, req.headers);
        if (!identity) return next(req);  // the route's own extractor answers
        if (identity->readonly) return api_error_response(ApiError{403, kReadonlyRefusal});
        // Handlers that resolve the identity afterwards get this copy, so their permission checks
        // on a write see only what the user's writable roles grant. Reads and exempt paths do not
        // pass here and resolve the full identity. The copy keeps must_change_password, so that
        // check still works.
        req.ext.set(writable_identity(*identity));
        return next(req);
    };
}

}  // namespace tessaro::auth
