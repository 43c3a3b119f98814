#pragma once
// Which console routes an API key may call, with the scope it needs and the route class under which
// the call is logged: one fixed table of path patterns in order of precedence, each with a result for
// reads (GET, HEAD) and one for writes (POST, PUT, PATCH, DELETE). The first pattern that matches
// decides, also when its result for the request's kind is closed. Every other path is closed, and
// so is every other method. Pure and allocation-free.

#include <optional>
#include <string_view>

#include "core/http/request.hpp"

namespace tessaro::open_api {

struct RouteScope {
    std::string_view scope;        // the scope the key needs
    std::string_view route_class;  // the call log's action, "mgmt. ..."

    bool operator==(const RouteScope&) const = default;
};

std::optional<RouteScope> required_scope_for_path(http::Method method, std::string_view path);

// Whether a mapped read shows organisation-wide data rather than one employee's own view, so that a
// key whose actor is an organisation administrator may serve it for a narrower acting employee.
bool is_shared_read_route(http::Method method, std::string_view path);

}  // namespace tessaro::open_api
