#include "core/auth/large_body_guard.hpp"

#include "core/auth/identity.hpp"

namespace tessaro::auth {

bool authenticates_itself(std::string_view path) {
    return path.starts_with("/api/open/v1/") || path.starts_with("/apikey.php/") ||
           path.starts_with("/api/ta/device-gateway/");
}

http::Layer large_body_guard_layer(db::DbPool pool) {
    return [pool](http::Request& req, const http::Service& next) {
        if (!req.large_body || req.ext.get<ApiKeyAuthenticated>() || authenticates_itself(req.path))
            return next(req);
        // Finds the identity the read-only guard stored for a write, or loads and keeps the session's.
        if (auto identity = resolve_request_identity(req, pool); !identity)
            return to_response(std::move(identity).error());
        return next(req);
    };
}

}  // namespace tessaro::auth
