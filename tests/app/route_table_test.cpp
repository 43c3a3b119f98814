// The system's route table: every registered method and path pair is one the server must serve, with
// the body limit that pair must have, and no pair is registered twice.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "app/system.hpp"

namespace tessaro {
namespace {

struct Row {
    http::Method method;
    const char* path;
    std::optional<std::size_t> body_limit;
};

const Row kTable[] = {
#include "route_table.inc"
};

TEST(RouteTable, TheReferenceTableHasNoRepeatedPair) {
    std::set<std::pair<http::Method, std::string>> seen;
    for (const auto& row : kTable) EXPECT_TRUE(seen.insert({row.method, row.path}).second) << row.path;
    EXPECT_EQ(seen.size(), 273u);
}

TEST(RouteTable, EveryRegisteredRouteIsInTheTableWithItsLimit) {
    std::map<std::pair<http::Method, std::string>, std::optional<std::size_t>> table;
    for (const auto& row : kTable) table[{row.method, row.path}] = row.body_limit;

    http::Router router;
    ASSERT_NO_THROW(router = app::build_routes(db::DbPool())) << "a pair is registered twice";
    for (const auto& route : router.routes()) {
        auto it = table.find({route.method, route.pattern});
        ASSERT_NE(it, table.end()) << http::method_name(route.method) << " " << route.pattern << " is not a route of the system";
        EXPECT_EQ(route.body_limit, it->second) << http::method_name(route.method) << " " << route.pattern;
    }
}

}  // namespace
}  // namespace tessaro
