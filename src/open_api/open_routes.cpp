#include "open_api/open_routes.hpp"

namespace tessaro::open_api {

http::Response OpenRoutes::run_open_call(const db::DbPool& pool, http::Request& req, http::Method method,
                                         const OpenRoute& route, const OpenBody& body) {
    OpenRouteFacts facts{http::method_name(method), req.path, route.action, route.scopes, method != http::Method::Get};
    auto context = resolve_open_api_key(pool, req.headers, facts);
    if (!context) return std::move(context).error();
    auto answer = body(OpenCall{req, *context});
    if (!answer) return fail_open_call(*context, answer.error());
    return finish_open_call(*context, *answer);
}

}  // namespace tessaro::open_api
