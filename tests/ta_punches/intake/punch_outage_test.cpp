// The database server stopped and started again while many callers record punches, each sending a
// failed punch again with the same event id until it is acknowledged, as terminals do: afterwards
// every acknowledged punch is stored exactly once, under the id that acknowledged it, with its
// receipt number and its day's record, and the server, which kept running, answers again without a
// restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fixtures.hpp"
#include "support/private_cluster.hpp"
#include "support/server_process.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/intake/punch_intake.hpp"

namespace tessaro::ta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kOrg = 801;
constexpr int kEmployees = 40;
constexpr int kCallers = 16;
constexpr auto kGiveUpAfter = 30s;

struct Outcome {
    std::mutex mutex;
    std::map<std::string, std::int64_t> acknowledged;  // event id -> punch id
    std::atomic<int> failed_attempts{0};
    std::atomic<int> given_up{0};
};

// One caller: punches one after another, each sent again after a failure until it is acknowledged.
void call_punches(const db::DbPool& pool, int caller, const std::atomic<bool>& stop, Outcome& out) {
    const std::int64_t base = *date_minute_to_timestamp("2024-03-06", 605);
    for (int k = 0; !stop; ++k) {
        NewPunch p;
        p.org_num = kOrg;
        p.user_id = 80000 + (caller * 7 + k) % kEmployees;
        p.punch_type = "auto";
        p.source_type = "visual_terminal";
        p.verify_mode = "face";
        p.punched_at = base + caller * 2000 + k;
        p.external_event_id = "outage-" + std::to_string(caller) + "-" + std::to_string(k);
        auto first = Clock::now();
        for (;;) {
            auto r = record_punch(pool, p, "", std::nullopt);
            if (r) {
                std::lock_guard lock(out.mutex);
                out.acknowledged[p.external_event_id] = r->punch_id;
                break;
            }
            out.failed_attempts++;
            if (Clock::now() - first > kGiveUpAfter) {
                out.given_up++;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
}

std::size_t acknowledged(Outcome& out) {
    std::lock_guard lock(out.mutex);
    return out.acknowledged.size();
}

// Waits until at least `count` punches are acknowledged, or the time-out passes.
bool wait_for_acks(Outcome& out, std::size_t count, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (acknowledged(out) < count) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(PunchOutage, EveryAcknowledgedPunchIsStoredOnceAcrossARestartOfTheDatabase) {
    testing::PrivateCluster cluster;
    // The server brings the schema up and stays up through the outage.
    auto server =
        testing::ServerProcess::start(cluster.database_url(), {{{"RUVODEV_DB_ACQUIRE_TIMEOUT_SECS", "2"}}});
    db::PoolOptions options;
    options.limits = {2, 20, 1};
    auto pool = db::DbPool::open(cluster.database_url(), options);
    ASSERT_TRUE(pool) << pool.error().message;
    std::vector<testing::AccountRow> staff;
    for (int i = 0; i < kEmployees; ++i)
        staff.push_back(
            {.org_num = kOrg, .id = 80000 + i, .username = "p" + std::to_string(i), .department_id = std::nullopt});
    testing::insert_accounts(cluster, staff);

    Outcome out;
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back(call_punches, std::cref(*pool), c, std::cref(stop), std::ref(out));

    bool before = wait_for_acks(out, 100, 20s);
    cluster.stop();
    std::this_thread::sleep_for(1500ms);
    std::size_t at_restart = acknowledged(out);
    cluster.start();
    bool after = wait_for_acks(out, at_restart + 100, 30s);
    stop = true;
    for (auto& t : callers) t.join();

    ASSERT_TRUE(before && after) << "punches before and after the outage: " << at_restart << ", "
                                 << acknowledged(out);
    EXPECT_GT(out.failed_attempts.load(), 0) << "the outage was not noticed";
    EXPECT_EQ(out.given_up.load(), 0);

    // Every acknowledged punch once, under the id it was acknowledged with, and nothing else.
    auto rows = pool->query<std::string, std::int64_t>(
        "SELECT external_event_id, id FROM attendance_native.punches WHERE org_num = $1", kOrg);
    ASSERT_TRUE(rows) << rows.error().message;
    std::map<std::string, std::vector<std::int64_t>> stored;
    for (const auto& [event, id] : *rows) stored[event].push_back(id);
    EXPECT_EQ(stored.size(), out.acknowledged.size());
    for (const auto& [event, id] : out.acknowledged) {
        ASSERT_EQ(stored[event].size(), 1u) << event;
        EXPECT_EQ(stored[event][0], id) << event;
    }

    // None was left half written: each has its receipt number and its employee's day its record.
    auto half_written = pool->query_one<std::int64_t>(
        "SELECT count(*) FROM attendance_native.punches WHERE org_num = $1 AND receipt_no = ''", kOrg);
    ASSERT_TRUE(half_written);
    EXPECT_EQ(*half_written, 0);
    auto days_missing = pool->query_one<std::int64_t>(
        "SELECT count(*) FROM (SELECT DISTINCT user_id, work_date FROM attendance_native.punches WHERE "
        "org_num = $1) p "
        "WHERE NOT EXISTS (SELECT 1 FROM attendance_native.daily_records d "
        "                  WHERE d.org_num = $1 AND d.user_id = p.user_id AND d.work_date = p.work_date)",
        kOrg);
    ASSERT_TRUE(days_missing);
    EXPECT_EQ(*days_missing, 0);

    // The server answers again by itself.
    auto deadline = Clock::now() + 20s;
    int status = 0;
    while ((status = server->client().get("/api/health").status) != 200 && Clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace tessaro::ta
