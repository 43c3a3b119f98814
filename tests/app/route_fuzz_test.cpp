// The route fuzzer over the system's own route table, on the real server: every route the router
// registers, as an anonymous caller and (once sign-in exists) as the seeded administrator, gets
// malformed input and must answer each with a well-formed HTTP answer below 500 (database failures
// aside) while the server stays up. A second suite shows that the fuzzer sees the faults it is
// meant to catch.
#include <gtest/gtest.h>

#include <set>

#include "app/system.hpp"
#include "core/http/readers.hpp"
#include "data_lifecycle/factory_seed.hpp"
#include "support/inprocess_server.hpp"
#include "support/route_fuzzer.hpp"
#include "support/seed_admin.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"
#include "support/test_db.hpp"

namespace tessaro {
namespace {

using testing::FuzzIdentity;
using testing::FuzzReport;
using testing::FuzzTarget;

// Fixed, so that a run can be repeated; the cases per route bound the run's length.
constexpr std::uint32_t kSeed = 20260101;
constexpr std::size_t kCasesPerRoute = 64;

std::vector<FuzzTarget> targets_of(const http::Router& router) {
    std::vector<FuzzTarget> targets;
    for (const auto& r : router.routes()) {
        testing::FuzzRoute route{r.method, r.pattern, r.body_limit.value_or(http::kDefaultBodyLimit)};
        targets.push_back({std::string(http::method_name(r.method)) + " " + r.pattern,
                           testing::route_cases(route, kSeed, kCasesPerRoute)});
    }
    targets.push_back({"paths and methods no route serves", testing::unrouted_cases()});
    return targets;
}

std::string describe(const FuzzReport& report) {
    std::string text;
    for (std::size_t i = 0; i < report.findings.size() && i < 40; ++i) {
        const auto& f = report.findings[i];
        text += "  " + f.identity + " | " + f.target + " | " + f.label + ": " + f.problem + "\n";
    }
    if (report.findings.size() > 40) text += "  ... and " + std::to_string(report.findings.size() - 40) + " more\n";
    return text;
}

bool has_route(const http::Router& router, http::Method method, std::string_view pattern) {
    for (const auto& r : router.routes())
        if (r.method == method && r.pattern == pattern) return true;
    return false;
}

// The default organisation with an administrator who may act at once (no pending password change),
// so that the signed-in pass reaches past the password gate.
void seed_administrator(const db::DbPool& pool) {
    data_lifecycle::FactorySeed seed;
    seed.admin_user = testing::seed_admin_login().username;
    seed.admin_password_hash = testing::quick_hash(testing::seed_admin_login().password);
    seed.force_password_change = false;
    auto tx = pool.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(data_lifecycle::seed_default_organisation(*tx, seed));
    ASSERT_TRUE(tx->commit());
}

class RouteFuzz : public testing::DatabaseTest {
protected:
    static void SetUpTestSuite() {
        seed_administrator(pool());
        testing::ServerProcess::Options options;
        options.env = {{"RUVODEV_DB_MAX_CONNECTIONS", "40"}};
        server_ = testing::ServerProcess::start(db().url(), options).release();
    }
    static void TearDownTestSuite() { delete server_; }
    static inline testing::ServerProcess* server_ = nullptr;
};

TEST_F(RouteFuzz, EveryRouteAnswersMalformedInputWellAndTheServerStaysUp) {
    http::Router router = app::build_routes(db::DbPool());
    std::uint16_t port = server_->port();
    std::vector<FuzzIdentity> identities = {{"anonymous", {"x-meeting-action: 1"}, nullptr}};
    // As soon as sign-in exists, the administrator's session is fuzzed too.
    if (has_route(router, http::Method::Post, "/api/session")) {
        auto login = testing::seed_admin_login();
        auto lines = testing::sign_in_lines(port, login);
        ASSERT_TRUE(lines) << "POST /api/session is registered, but the seeded administrator \"" << login.username
                           << "\" cannot sign in; set TESSARO_TEST_ADMIN_USERNAME and TESSARO_TEST_ADMIN_PASSWORD "
                              "to the test database's administrator";
        identities.push_back({"administrator", *lines, [port, login] { return testing::sign_in_lines(port, login); }});
    }

    auto start = std::chrono::steady_clock::now();
    FuzzReport report = testing::run_route_fuzzer(port, targets_of(router), identities, {});
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[route fuzzer] %zu routes, %zu identities, %zu requests in %lld ms\n", router.routes().size(),
                identities.size(), report.sent, static_cast<long long>(ms));
    for (const auto& n : report.notices) std::printf("[route fuzzer] %s\n", n.c_str());
    if (report.out_of_time)
        std::printf("[route fuzzer] the time budget ran out after %zu of the targets\n", report.targets_done);

    EXPECT_FALSE(report.server_gone) << "the server stopped accepting connections";
    EXPECT_TRUE(report.findings.empty()) << report.findings.size() << " answers were not well-formed answers below 500:\n"
                                         << describe(report);
    EXPECT_TRUE(server_->running());
    EXPECT_EQ(server_->stop(), 0);
}

// A small application with faults planted where the fuzzer must find them.
struct Record {
    std::int32_t id;
    std::optional<std::string> name;
    TESSARO_FIELDS(Record, id, name)
};

struct Filter {
    std::optional<std::string> name;
    TESSARO_FIELDS(Filter, name)
};

http::Application planted_faults() {
    http::Router r;
    r.add(http::Method::Get, "/sound/{id}", [](http::Request& req) {
        auto id = http::path_param<std::int64_t>(req, "id");
        return id ? json_response({{"id", *id}}) : to_response(std::move(id).error());
    });
    r.add(http::Method::Post, "/sound", [](http::Request& req) {
        auto body = http::read_json<Record>(req);
        return body ? json_response({{"id", body->id}}) : to_response(std::move(body).error());
    });
    // Reads its input, then fails at the database: tolerated.
    r.add(http::Method::Post, "/database", [](http::Request& req) {
        if (auto query = http::read_query<Filter>(req); !query) return to_response(std::move(query).error());
        if (auto body = http::read_json<Json>(req); !body) return to_response(std::move(body).error());
        return to_response(ApiError{500, kDbFailureMessage});
    });
    // Faults: a parameter that does not read fails the server; an answer declared JSON is not; text
    // with NUL, taken past the readers, reaches a statement.
    r.add(http::Method::Get, "/fails/{id}", [](http::Request& req) {
        auto id = http::path_param<std::int64_t>(req, "id");
        return id ? json_response({{"id", *id}}) : http::text_response(500, "boom");
    });
    r.add(http::Method::Post, "/broken", [](http::Request&) { return http::json_text_response(200, "{\"unclosed\":"); });
    r.add(http::Method::Post, "/stores-raw-text", [](http::Request& req) {
        bool nul = req.body.find("\\u0000") != std::string::npos || req.query.find("%00") != std::string::npos;
        return nul ? to_response(ApiError{500, kDbFailureMessage}) : json_response({{"ok", true}});
    });
    return http::Application(std::move(r), {});
}

TEST(RouteFuzzerItself, FindsPlantedFaultsAndNothingElse) {
    testing::InProcessServer server(planted_faults());
    http::Application app = planted_faults();
    std::vector<FuzzTarget> targets = targets_of(app.router());
    FuzzReport report = testing::run_route_fuzzer(server.port(), targets, {{"anonymous", {}, nullptr}}, {});
    std::set<std::string> faulty;
    FuzzReport unexpected;
    for (const auto& f : report.findings) {
        faulty.insert(f.target);
        if (f.target != "GET /fails/{id}" && f.target != "POST /broken" && f.target != "POST /stores-raw-text")
            unexpected.findings.push_back(f);
    }
    EXPECT_EQ(faulty, (std::set<std::string>{"GET /fails/{id}", "POST /broken", "POST /stores-raw-text"}))
        << describe(unexpected);
    EXPECT_FALSE(report.out_of_time);
    EXPECT_GT(report.sent, 5 * 30u);
}

}  // namespace
}  // namespace tessaro
