// Every console route that the router holds has a stated decision for API keys: closed, or open under
// a route class (whose scope the map gives). A console route registered without a row here fails the
// test, so that opening or closing it to keys is decided when it is added. The description of the open
// interface lists every open route that the router holds.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/system.hpp"
#include "core/text.hpp"
#include "open_api/description.hpp"
#include "open_api/scope_map.hpp"

namespace tessaro::open_api {
namespace {

using M = http::Method;

struct Decision {
    M method;
    const char* pattern;
    const char* route_class;  // "" for closed to keys
    const char* sample = nullptr;  // the path tried; the pattern with "1" for each parameter otherwise
};

const Decision kDecisions[] = {
#include "route_decisions.inc"
};

bool is_console(std::string_view pattern) {
    return pattern.starts_with("/api/") && !pattern.starts_with("/api/open/v1/");
}

std::string sample_path(std::string_view pattern) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{') {
            i = pattern.find('}', i);
            out += "1";
        } else {
            out += pattern[i];
        }
    }
    return out;
}

TEST(RouteDecisions, EveryRegisteredConsoleRouteHasItsDecision) {
    std::multimap<std::pair<M, std::string>, const Decision*> table;
    for (const auto& d : kDecisions) table.emplace(std::pair{d.method, std::string(d.pattern)}, &d);

    http::Router router = app::build_routes(db::DbPool());
    std::size_t console = 0;
    for (const auto& route : router.routes()) {
        if (!is_console(route.pattern)) continue;
        ++console;
        auto [first, last] = table.equal_range({route.method, route.pattern});
        if (first == last) {
            ADD_FAILURE() << "no key decision for the console route " << http::method_name(route.method) << " "
                          << route.pattern << ": add it to tests/open_api/route_decisions.inc";
            continue;
        }
        for (auto it = first; it != last; ++it) {
            const Decision& d = *it->second;
            std::string path = d.sample ? d.sample : sample_path(d.pattern);
            auto mapped = required_scope_for_path(d.method, path);
            std::string got = mapped ? std::string(mapped->route_class) : "";
            EXPECT_EQ(got, d.route_class) << http::method_name(d.method) << " " << path;
            // HEAD is served by GET and decided the same way.
            if (d.method == M::Get) {
                EXPECT_EQ(required_scope_for_path(M::Head, path), mapped) << path;
            }
        }
    }
    EXPECT_GT(console, 0u);
}

TEST(RouteDecisions, TheDescriptionListsEveryRegisteredOpenRoute) {
    const Json& paths = openapi_template()["paths"];
    // Parameter names may differ between a route and its description; the shape decides.
    std::set<std::string> described;
    for (const auto& [path, item] : paths.items())
        for (const auto& [method, operation] : item.items()) described.insert(method + " " + sample_path(path));

    http::Router router = app::build_routes(db::DbPool());
    std::size_t open = 0;
    for (const auto& route : router.routes()) {
        if (!route.pattern.starts_with("/api/open/v1/")) continue;
        ++open;
        std::string method = text::to_lower_ascii(http::method_name(route.method));
        // The single face save answers POST as well as PUT; the description's fixed 45 operations
        // name it once, as PUT.
        if (method == "post" && route.pattern == "/api/open/v1/faces/{user_ref}") method = "put";
        EXPECT_TRUE(described.contains(method + " " + sample_path(route.pattern)))
            << "the published description lacks " << http::method_name(route.method) << " " << route.pattern;
    }
    EXPECT_GE(open, 2u);
}

}  // namespace
}  // namespace tessaro::open_api
