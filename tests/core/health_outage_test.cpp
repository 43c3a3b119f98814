// The health route while the database server is down and after it comes back, on a cluster of the
// test's own.
#include <gtest/gtest.h>

#include <thread>

#include "support/private_cluster.hpp"
#include "support/server_process.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using namespace std::chrono_literals;

HttpResult health_within(const ServerProcess& server, int status, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    HttpResult r;
    do {
        r = server.client().get("/api/health");
        if (r.status == status) break;
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return r;
}

TEST(HealthOutage, Answers503WhileTheDatabaseIsDownAndRecoversByItself) {
    PrivateCluster cluster;
    auto server = ServerProcess::start(cluster.database_url(), {{{"RUVODEV_DB_ACQUIRE_TIMEOUT_SECS", "2"}}});
    ASSERT_EQ(server->client().get("/api/health").status, 200);

    cluster.stop();
    auto start = std::chrono::steady_clock::now();
    auto down = server->client().get("/api/health");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body, R"({"error":"数据库连接不可用"})");
    EXPECT_EQ(down.header("content-type"), "application/json");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The ping's failure is not logged; the 503 itself is, as every 5xx answer.
    EXPECT_EQ(server->stderr_text().find("Database operation failed"), std::string::npos) << server->stderr_text();
    EXPECT_NE(server->stderr_text().find(" GET /api/health status=503 ms="), std::string::npos);

    cluster.start();
    auto back = health_within(*server, 200, 20s);
    EXPECT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace tessaro
