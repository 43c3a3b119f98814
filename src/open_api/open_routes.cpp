/*
 * Carries an open call from the key check to its logged answer, once the route's input has been
 * read. The checked key's context feeds the body, and both outcomes of the body are closed through
 * that context.
 */
#include "open_api/open_routes.hpp"

namespace tessaro::open_api {

std::string decoded_path(const http::Request& req) { return http::decode_path_component(req.path); }

http::Response OpenRoutes::run_open_call(const db::DbPool& pool, http::Request& req, http::Method method,
                                         const OpenRoute& route, const OpenBody& body) {
    std::string_view label = route.log_method.empty() ? http::method_name(method) : route.log_method;
    std::string path = route.logged_path ? route.logged_path(req) : req.path;
    OpenRouteFacts facts{label, std::move(path), route.action, route.scopes, method != http::Method::Get};
    auto context = resolve_open_api_key(pool, req.headers, facts);
    // There is no key context at this point, so the key check's own refusal is the answer and the
    // body doesn't run.
    if (!context) return std::move(context).error();
    auto answer = body(OpenCall{req, *context});
    if (!answer) return fail_open_call(*context, answer.error());
    return finish_open_call(*context, *answer);
}

}  // namespace tessaro::open_api
