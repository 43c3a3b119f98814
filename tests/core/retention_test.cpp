// The retention sweep against a real database: what phase one prunes and keeps, the try-lock, the
// per-organisation steps and the areas' steps, the retention days from the environment, and the
// loop's schedule.
#include <gtest/gtest.h>

#include <thread>

#include "core/retention/log_retention.hpp"
#include "core/retention/retention.hpp"
#include "support/scoped_env.hpp"
#include "support/stderr_capture.hpp"
#include "support/test_db.hpp"

namespace tessaro::retention {
namespace {

using namespace tessaro::testing;
using namespace std::chrono_literals;

// Each test gets a database of its own, because the tests count whole tables and even rename some,
// which would disturb others in a shared one.
class Retention : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = std::make_unique<TestDatabase>();
        db::PoolOptions o;
        o.limits = {4, 10, 1};
        pool_ = std::make_unique<db::DbPool>(*db::DbPool::open(db_->url(), o));
    }
    // The count comes back as text, so callers compare it with strings such as "1".
    std::string count(const std::string& table, const std::string& where = "true") {
        return db_->scalar("SELECT count(*) FROM " + table + " WHERE " + where);
    }
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<db::DbPool> pool_;
};

TEST_F(Retention, PhaseOnePrunesOnlyWhatHasExpired) {
    // Each table gets rows on both sides of its limit. Sessions have no grace period: one second
    // past their end is enough to be pruned.
    db_->exec("INSERT INTO ruvodev_native.sessions (key, uid, until) VALUES ('gone', 1, now() - interval '1 second'), "
              "('live', 1, now() + interval '1 minute')");
    // Handoffs are kept for an hour after they expire, so 61 minutes goes and 59 stays. The test
    // has to reach the sweep within a minute, or the second row would cross the limit as well.
    db_->exec("INSERT INTO ruvodev_native.lcd_handoffs (org_num, expires_at) VALUES (1, now() - interval '61 minutes'), "
              "(1, now() - interval '59 minutes')");
    // The second row has already expired when the sweep runs, yet it stays, because card reads
    // have a grace period too.
    db_->exec("INSERT INTO ruvodev_native.lcd_card_reads (org_num, expires_at) VALUES (1, now() - interval '2 hours'), "
              "(1, now())");
    // Attempts are kept for 24 hours, tested one minute to either side.
    db_->exec("INSERT INTO ruvodev_native.login_attempts (name, attempts, since) VALUES "
              "('old', 1, now() - interval '24 hours 1 minute'), ('recent', 1, now() - interval '23 hours 59 minutes')");
    db_->exec("INSERT INTO ruvodev_native.attendance_attempts (name, attempts, since) VALUES "
              "('old', 1, now() - interval '25 hours'), ('recent', 1, now())");
    db_->exec("INSERT INTO ruvodev_native.signage_upload_sessions (id, org_num, updated_at) VALUES "
              "('old', 1, now() - interval '25 hours'), ('recent', 1, now())");
    db_->exec("INSERT INTO ruvodev_native.open_api_idempotency (org_num, key_id, idem_key, response_status, response_body, "
              "created_at) VALUES (1, 1, 'old', 200, '', now() - interval '8 days'), (1, 1, 'new', 200, '', now())");
    // With the 45 days passed below, the row of 46 days goes and that of 44 stays. The row of
    // organisation 5 stays even at 400 days.
    db_->exec("INSERT INTO ruvodev_native.system_error_logs (org_num, kind, fingerprint, created_at) VALUES "
              "(0, 'http_5xx', 'f', now() - interval '46 days'), (0, 'http_5xx', 'f', now() - interval '44 days'), "
              "(5, 'http_5xx', 'f', now() - interval '400 days')");

    ASSERT_TRUE(run_retention_sweep(*pool_, 45));
    // Joining the remaining keys shows which row survived; a bare count would also pass if the
    // wrong one had been deleted.
    EXPECT_EQ(db_->scalar("SELECT string_agg(key, ',') FROM ruvodev_native.sessions"), "live");
    EXPECT_EQ(count("ruvodev_native.lcd_handoffs"), "1");
    EXPECT_EQ(count("ruvodev_native.lcd_card_reads"), "1");
    EXPECT_EQ(db_->scalar("SELECT string_agg(name, ',') FROM ruvodev_native.login_attempts"), "recent");
    EXPECT_EQ(db_->scalar("SELECT string_agg(name, ',') FROM ruvodev_native.attendance_attempts"), "recent");
    EXPECT_EQ(db_->scalar("SELECT string_agg(id, ',') FROM ruvodev_native.signage_upload_sessions"), "recent");
    EXPECT_EQ(db_->scalar("SELECT string_agg(idem_key, ',') FROM ruvodev_native.open_api_idempotency"), "new");
    // An organisation's own rows follow its log policy, not this sweep.
    EXPECT_EQ(count("ruvodev_native.system_error_logs"), "2");
    EXPECT_EQ(count("ruvodev_native.system_error_logs", "org_num = 5"), "1");
}

TEST_F(Retention, ASweepThatFindsTheLockTakenDoesNothing) {
    db_->exec("INSERT INTO ruvodev_native.sessions (key, uid, until) VALUES ('gone', 1, now() - interval '1 hour')");
    int area_steps = 0;
    std::vector<SweepStep> steps{[&](const db::DbPool&) { ++area_steps; }};
    auto holder = db::DbPool::open(db_->url(), db::PoolOptions{});
    auto tx = holder->begin();
    // The lock is bound to the transaction, so it stays taken until the commit below. It uses the
    // same pair of numbers as the sweep and is held from another pool's connection.
    ASSERT_TRUE(tx->query_one<bool>("SELECT pg_try_advisory_xact_lock(202799, 1)"));
    StderrCapture err;
    auto start = std::chrono::steady_clock::now();
    // Finding the lock taken counts as success, not as an error. The time limit shows that the
    // sweep gives up at once and does not wait for the holder.
    EXPECT_TRUE(run_retention_sweep(*pool_, 180, steps));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(count("ruvodev_native.sessions"), "1");
    EXPECT_EQ(area_steps, 0) << "the areas' steps belong to the sweep that holds the lock";
    ASSERT_TRUE(tx->commit());
    // The same call now does the work, which proves that the lock alone held back both the pruning
    // and the area step.
    EXPECT_TRUE(run_retention_sweep(*pool_, 180, steps));
    EXPECT_EQ(count("ruvodev_native.sessions"), "0");
    EXPECT_EQ(area_steps, 1);
    EXPECT_EQ(err.text(), "");
}

TEST_F(Retention, FailuresAfterTheFirstPhaseAreWrittenAndSkipped) {
    // With this table gone the sweep cannot list the organisations for the log step. That failure
    // is written to standard error, and the sweep still reports success.
    db_->exec("ALTER TABLE ruvodev_native.api_key_logs RENAME TO api_logs_away");
    std::vector<std::string> ran;
    std::vector<SweepStep> steps{[&](const db::DbPool&) { ran.push_back("first"); },
                                 [&](const db::DbPool&) { ran.push_back("second"); }};
    StderrCapture err;
    EXPECT_TRUE(run_retention_sweep(*pool_, 180, steps));
    std::string lines = err.text();
    EXPECT_NE(lines.find("[tessaro] log archive sweep failed to list orgs: "), std::string::npos) << lines;
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"})) << "the areas' steps run after a failed log step";

    // Sessions belong to the first phase, where a failure is not skipped: the sweep returns the
    // error, and its message names the table.
    db_->exec("ALTER TABLE ruvodev_native.sessions RENAME TO sessions_away");
    auto failed = run_retention_sweep(*pool_, 180);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("sessions"), std::string::npos) << failed.error().message;
}

TEST(RetentionDays, ComeFromTheEnvironmentWithinTheirLimits) {
    ScopedEnv env;
    // Numbers are clamped, so 7 becomes 30 and 99999 becomes 3650, while empty or other text falls
    // back to 180. Blanks and a plus sign are accepted.
    const std::pair<const char*, int> cases[] = {{"7", 30}, {"99999", 3650}, {"abc", 180}, {"", 180}, {" 45 ", 45}, {"+60", 60}};
    for (auto [value, days] : cases) {
        env.set("RUVODEV_LOG_RETENTION_DAYS", value);
        EXPECT_EQ(retention_days_from_env(), days) << value;
    }
    env.set("RUVODEV_LOG_RETENTION_DAYS", nullptr);
    EXPECT_EQ(retention_days_from_env(), 180);

    // One setting feeds several limits: 2000 is cut to 1825 days for audit and sync logs, but to
    // 90 for API logs.
    env.set("RUVODEV_LOG_RETENTION_DAYS", "2000");
    LogRetentionPolicy p = log_retention_days_from_env();
    EXPECT_EQ(p.audit_days, 1825);
    EXPECT_EQ(p.api_days, 90);
    EXPECT_EQ(p.sync_days, 1825);
    EXPECT_TRUE(p.auto_archive_enabled);
    // A small value is raised to 365 days for audit logs, while API logs take the 40 as it is.
    env.set("RUVODEV_LOG_RETENTION_DAYS", "40");
    EXPECT_EQ(log_retention_days_from_env().audit_days, 365);
    EXPECT_EQ(log_retention_days_from_env().api_days, 40);
}

TEST_F(Retention, AnOrganisationsLogPolicyIsReadOverTheDefaults) {
    // The stored values cover each path: 10 is raised to 30, 2000 is lowered to 1095, and 'x' is
    // no number and gives the default of 180. The error log days have no row here and get 180 as
    // well.
    db_->exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (6, 'log_audit_retention_days', '10'), "
              "(6, 'log_api_retention_days', '2000'), (6, 'log_sync_retention_days', 'x'), (6, 'log_auto_archive_enabled', '0')");
    ScopedEnv env;
    env.set("RUVODEV_LOG_RETENTION_DAYS", nullptr);
    auto p = load_log_retention_policy(*pool_, 6);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->audit_days, 30);
    EXPECT_EQ(p->api_days, 1095);
    EXPECT_EQ(p->sync_days, 180);
    EXPECT_EQ(p->error_days, 180);
    EXPECT_FALSE(p->auto_archive_enabled);
}

TEST_F(Retention, TheLoopSweepsFirstAfterItsDelayThenOnAFixedGrid) {
    auto expired = [&](const std::string& key) {
        db_->exec("INSERT INTO ruvodev_native.sessions (key, uid, until) VALUES ('" + key + "', 1, now() - interval '1 hour')");
    };
    auto present = [&](const std::string& key) {
        return db_->scalar("SELECT count(*) FROM ruvodev_native.sessions WHERE key = '" + key + "'") == "1";
    };
    expired("first");
    auto start = std::chrono::steady_clock::now();
    // Sweeps are due 400 ms and 1400 ms after the start, and the checks at 200, 700, 1200 and 1700
    // ms fall between them. The loop works on its own copy of the pool object.
    std::jthread loop([pool = *pool_](std::stop_token stop) {
        run_retention_loop(pool, {}, RetentionSchedule{400ms, 1000ms}, stop);
    });
    // A row still there is only telling when it was looked at before the next sweep was due: a busy
    // machine can wake the test late.
    auto expect_present_before = [&](const std::string& key, std::chrono::milliseconds next_sweep) {
        // The row is read before the clock. In the other order a sweep could run between the two
        // steps and fail the test without cause.
        bool there = present(key);
        if (std::chrono::steady_clock::now() < start + next_sweep) EXPECT_TRUE(there) << key;
    };
    std::this_thread::sleep_until(start + 200ms);
    expect_present_before("first", 400ms);
    std::this_thread::sleep_until(start + 700ms);
    EXPECT_FALSE(present("first"));
    // This row is added after the first sweep, so only the second one, a full period later, can
    // remove it.
    expired("second");
    std::this_thread::sleep_until(start + 1200ms);
    expect_present_before("second", 1400ms);
    std::this_thread::sleep_until(start + 1700ms);
    EXPECT_FALSE(present("second"));
    // The jthread joins when it goes out of scope, so the test can end only once the loop has
    // heeded this request.
    loop.request_stop();
}

}  // namespace
}  // namespace tessaro::retention
