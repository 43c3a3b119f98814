#pragma once
// The open interface's route group: each open route is one line that names its method, path, operation
// and scope, its input reader and its body, e.g.
//
//     open.add(http::Method::Post, "/api/open/v1/attendance/groups", {"ta.groups.create", {"attendance:write"}},
//              http::read_json<OpenGroupInput>, create_open_attendance_group_body);
//
// A call then runs, in this order: the input reader (its refusal is answered as it is, before any key
// check), the key check with the route's facts (a GET only reads; every other method writes), the
// body with the checked key, and the end of the call: a failure of the body is logged and answered in
// the envelope, an answer of the body is logged and sent unchanged. So every call with a known key
// leaves exactly one call-log row, and the body holds only the route's own work.

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/http/readers.hpp"
#include "core/routes.hpp"
#include "open_api/envelope.hpp"
#include "open_api/key_check.hpp"

namespace tessaro::open_api {

// The path an open call is logged under when it is not the request's own (a path parameter written
// in its parsed form, or as decoded); it runs after the route's input was read.
using LoggedPath = std::string (*)(const http::Request& req);

// The request's path with its parameters percent-decoded, as the route read them.
std::string decoded_path(const http::Request& req);

// What a route declares besides its method and path.
struct OpenRoute {
    std::string_view action;               // the operation name of its log rows
    std::vector<std::string_view> scopes;  // a key needs one of them; none: every key
    LoggedPath logged_path = nullptr;      // the path its log rows name; none: the path as sent
    // The method its log rows name when it is not the route's own (one label for PUT and PATCH).
    std::string_view log_method = {};
};

// One call as the body sees it: the request (path parameters and headers) and the checked key.
struct OpenCall {
    http::Request& request;
    const OpenApiKeyContext& key;
};

using OpenBody = std::function<OpenResult<OpenAnswer>(const OpenCall&)>;

// The input of a route that reads none.
struct NoInput {};
inline Result<NoInput> no_input(const http::Request&) { return NoInput{}; }

class OpenRoutes {
public:
    explicit OpenRoutes(Routes& group) : group_(group) {}

    // A route whose body takes the value its reader gives (a JSON record, a query, path parameters).
    template <class Reader, class Body>
    OpenRoutes& add(http::Method method, std::string_view pattern, OpenRoute route, Reader read, Body body,
                    std::optional<std::size_t> body_limit = std::nullopt) {
        using Input = typename std::invoke_result_t<Reader, const http::Request&>::value_type;
        group_.add(
            method, pattern,
            [method, route = std::move(route), read = std::move(read), body = std::move(body)](
                http::Request& req, const db::DbPool& pool) -> Result<http::Response> {
                TRY(Input input, read(req));
                return run_open_call(pool, req, method, route, [&](const OpenCall& call) {
                    if constexpr (std::is_same_v<Input, NoInput>) return body(call);
                    else return body(call, std::move(input));
                });
            },
            body_limit);
        return *this;
    }

    // A route without input.
    template <class Body>
    OpenRoutes& add(http::Method method, std::string_view pattern, OpenRoute route, Body body,
                    std::optional<std::size_t> body_limit = std::nullopt) {
        return add(method, pattern, std::move(route), no_input, std::move(body), body_limit);
    }

private:
    Routes& group_;

    static http::Response run_open_call(const db::DbPool& pool, http::Request& req, http::Method method,
                                        const OpenRoute& route, const OpenBody& body);
};

}  // namespace tessaro::open_api
