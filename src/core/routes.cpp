/*
 * Adapts handlers to the router, which calls them with the request alone: the wrapper supplies the
 * pool and turns a Failure into a response.
 */
#include "core/routes.hpp"

namespace tessaro {

Routes& Routes::add(http::Method method, std::string_view pattern, Handler handler,
                    std::optional<std::size_t> body_limit) {
    router_.add(
        method, pattern,
        [pool = pool_, handler = std::move(handler)](http::Request& req) {
            auto result = handler(req, pool);
            return result ? std::move(*result) : to_response(std::move(result).error());
        },
        body_limit);
    return *this;
}

Handler Routes::with_settings(SettingsHandler handler) const {
    // Shares ownership of the settings, so the handler may outlive this group.
    return [settings = settings_, handler = std::move(handler)](http::Request& req, const db::DbPool& pool) {
        return handler(req, pool, *settings);
    };
}

}  // namespace tessaro
