// The health route through the real server.
#include <gtest/gtest.h>

#include <regex>

#include "support/server_process.hpp"
#include "support/test_db.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;

// Starts one server on a database of its own for the whole suite and pins the health answer field
// by field. The database has to exist first, since the server is started with its URL, and it is
// deleted last, after the server that uses it.
class Health : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = new TestDatabase();
        server_ = ServerProcess::start(db_->url()).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete db_;
    }
    static inline TestDatabase* db_ = nullptr;
    static inline ServerProcess* server_ = nullptr;
};

TEST_F(Health, IsOpenAndShowsTheVersionFacts) {
    auto r = server_->client().get("/api/health");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The whole body has to match, so an added, missing or reordered field fails; db_ms and
    // uptime_seconds may be any whole number.
    EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(\{"build_date":"2026-12-15","db_ms":\d+,"git_sha":"22908451",)"
                                                    R"("runtime_kind":"windows_portable","status":"ok","uptime_seconds":\d+,)"
                                                    R"("version":"2026.12.15.2"\})")))
        << r.body;
    EXPECT_EQ(r.header("x-request-id").size(), 32u);

    auto head = server_->client().request("HEAD", "/api/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // The path with a trailing slash is a different one and has no route.
    EXPECT_EQ(server_->client().get("/api/health/").status, 404);
}

}  // namespace
}  // namespace tessaro
