// The database pool: limits from the environment, session settings of every connection, waiting in
// arrival order up to the acquire time-out, the test before use, advisory locks, and typed rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/db/locks.hpp"
#include "core/db/pool.hpp"
#include "support/scoped_env.hpp"
#include "support/shared_db.hpp"

namespace tessaro::db {
namespace {

using Json = nlohmann::json;

struct SettingsCase {
    const char* max;
    const char* min;
    const char* timeout;
    PoolSettings expected;
};

class PoolSettingsFromEnv : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(PoolSettingsFromEnv, ClampsAndDefaults) {
    const auto& c = GetParam();
    testing::ScopedEnv env;
    env.set("RUVODEV_DB_MAX_CONNECTIONS", c.max)
        .set("RUVODEV_DB_MIN_CONNECTIONS", c.min)
        .set("RUVODEV_DB_ACQUIRE_TIMEOUT_SECS", c.timeout);
    PoolSettings s = db_pool_settings();
    EXPECT_EQ(s.max_connections, c.expected.max_connections);
    EXPECT_EQ(s.min_connections, c.expected.min_connections);
    EXPECT_EQ(s.acquire_timeout_secs, c.expected.acquire_timeout_secs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolSettingsFromEnv,
    ::testing::Values(SettingsCase{nullptr, nullptr, nullptr, {8, 40, 4}},
                      SettingsCase{"5", nullptr, "0", {2, 10, 4}},
                      SettingsCase{"500", nullptr, "3600", {60, 200, 4}},
                      SettingsCase{"5000000000", nullptr, "1", {2, 40, 4}},
                      SettingsCase{" +25\t", nullptr, "", {8, 25, 4}},
                      SettingsCase{"\u3000+25\u00a0", nullptr, nullptr, {8, 25, 4}},
                      SettingsCase{"-25", nullptr, "+", {8, 40, 4}},
                      SettingsCase{"2 5", "0", "-3", {8, 40, 1}},
                      SettingsCase{nullptr, "999", "12", {12, 40, 40}},
                      SettingsCase{"100", "x", "60", {60, 100, 4}},
                      SettingsCase{"++10", "7", "2", {2, 40, 7}}));

PoolOptions test_options(std::uint32_t max = 10, std::uint64_t timeout = 2) {
    PoolOptions o;
    o.limits = {timeout, max, 1};
    return o;
}

// Each test opens pools of its own on the program's database.
class PoolTest : public testing::DatabaseTest {
protected:
    DbPool open_pool(PoolOptions o = test_options()) {
        auto p = DbPool::open(db().url(), o);
        EXPECT_TRUE(p) << (p ? "" : p.error().message);
        return p ? *p : DbPool();
    }
};

TEST_F(PoolTest, EveryConnectionCarriesTheSessionSettings) {
    DbPool pool = open_pool();
    // Several connections at once, so that not only the first one is looked at.
    std::vector<Tx> held;
    for (int i = 0; i < 3; ++i) {
        auto tx = pool.begin();
        ASSERT_TRUE(tx);
        auto row = tx->query_one<std::string, std::string, std::string>(
            "SELECT current_setting('statement_timeout'), current_setting('idle_in_transaction_session_timeout'), "
            "current_setting('lock_timeout')");
        ASSERT_TRUE(row) << row.error().message;
        EXPECT_EQ(*row, std::make_tuple(std::string("30s"), std::string("1min"), std::string("10s")));
        held.push_back(std::move(*tx));
    }
}

TEST_F(PoolTest, OpensEagerlyAndRefusesABadUrl) {
    DbPool pool = open_pool();
    EXPECT_GE(pool.stats().size, 1u);
    auto bad = DbPool::open("postgres://[broken", test_options());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("configuration error"), std::string::npos);
}

TEST_F(PoolTest, AGoneServerFailsWithinTheAcquireTimeout) {
    auto start = std::chrono::steady_clock::now();
    auto pool = DbPool::open("postgres://tessaro@127.0.0.1:1/none", test_options(10, 2));
    EXPECT_FALSE(pool);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(PoolTest, WaitsInArrivalOrderAndTimesOut) {
    DbPool pool = open_pool(test_options(10, 2));
    std::vector<Tx> held;
    for (int i = 0; i < 10; ++i) {
        auto tx = pool.begin();
        ASSERT_TRUE(tx) << tx.error().message;
        held.push_back(std::move(*tx));
    }
    // The wait is bounded here too, a little above the time-out: a pool that never gives up fails the
    // test at once instead of holding it until the test command's limit. Freeing the held
    // connections then ends that wait.
    auto start = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&pool, start] {
        auto tx = pool.begin();
        return std::make_pair(tx.has_value(), std::chrono::steady_clock::now() - start);
    });
    if (waiting.wait_for(std::chrono::milliseconds(3500)) != std::future_status::ready) {
        ADD_FAILURE() << "the acquire did not time out within 3.5 s";
        held.clear();
    }
    auto [got_one, waited] = waiting.get();
    ASSERT_FALSE(got_one);
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(3500));

    // Three waiters queue up one after the other; freed connections reach them in that order.
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            auto tx = pool.begin();
            std::lock_guard lock(m);
            order.push_back(tx ? i : -1);
        });
        auto queued_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (pool.stats().waiting < static_cast<std::uint32_t>(i + 1) && std::chrono::steady_clock::now() < queued_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(pool.stats().waiting, static_cast<std::uint32_t>(i + 1)) << "waiter " << i << " is not queued";
    }
    for (int i = 0; i < 3; ++i) {
        held.pop_back();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(PoolTest, ADeadConnectionIsReplacedBeforeUse) {
    DbPool pool = open_pool(test_options(10, 3));
    auto pid = pool.query_one<std::int32_t>("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid);
    db().exec("SELECT pg_terminate_backend(" + std::to_string(*pid) + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto again = pool.query_one<std::int32_t>("SELECT pg_backend_pid()");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_NE(*again, *pid);
}

TEST_F(PoolTest, ReadsTypedRowsAndBindsParameters) {
    DbPool pool = open_pool();
    auto row = pool.query_one<std::int64_t, std::string, std::optional<std::string>, bool, double, std::vector<std::int32_t>,
                              std::vector<std::string>, Json>(
        "SELECT $1::bigint, $2::text, $3::text, $4::bool, $5::float8, $6::int[], $7::text[], $8::jsonb",
        std::int64_t{9007199254740993}, std::string("it's \"quoted\" 名"), std::nullopt, true, 2.5,
        std::vector<int>{1, 2, 3}, std::vector<std::string>{"a,b", "c\"d", "NULL", ""}, Json{{"k", {1, 2}}});
    ASSERT_TRUE(row) << row.error().message;
    auto& [big, text, none, flag, num, ints, texts, json] = *row;
    EXPECT_EQ(big, 9007199254740993);
    EXPECT_EQ(text, "it's \"quoted\" 名");
    EXPECT_FALSE(none);
    EXPECT_TRUE(flag);
    EXPECT_DOUBLE_EQ(num, 2.5);
    EXPECT_EQ(ints, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(texts, (std::vector<std::string>{"a,b", "c\"d", "NULL", ""}));
    EXPECT_EQ(json, (Json{{"k", {1, 2}}}));

    // An optional list binds as a list (not as JSON), and no list as NULL.
    auto lists = pool.query_one<std::string, std::optional<std::string>>(
        "SELECT $1::int[]::text, $2::int[]::text", std::optional<std::vector<int>>(std::vector<int>{5, 7}),
        std::optional<std::vector<int>>());
    ASSERT_TRUE(lists) << lists.error().message;
    EXPECT_EQ(std::get<0>(*lists), "{5,7}");
    EXPECT_FALSE(std::get<1>(*lists));

    // Text with a NUL byte is refused instead of being cut short.
    auto nul = pool.query_one<std::string>("SELECT $1::text", std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().sqlstate, "22021");

    // A NULL read as a non-nullable type is an error, not a default value.
    auto null_int = pool.query_one<std::int64_t>("SELECT NULL::bigint");
    EXPECT_FALSE(null_int);
}

TEST_F(PoolTest, ReportsServerErrorsWithTheirCode) {
    DbPool pool = open_pool();
    ASSERT_TRUE(pool.exec("CREATE TABLE IF NOT EXISTS uniq (id int PRIMARY KEY)"));
    ASSERT_TRUE(pool.exec("INSERT INTO uniq VALUES ($1)", 1));
    auto dup = pool.exec("INSERT INTO uniq VALUES ($1)", 1);
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().is_unique_violation());

    // A failed statement leaves its transaction unusable; the pool's next caller is unaffected.
    auto tx = pool.begin();
    ASSERT_TRUE(tx);
    EXPECT_FALSE(tx->exec("SELECT 1/0"));
    EXPECT_FALSE(tx->exec("SELECT 1"));
    tx = std::unexpected(DbError{});
    EXPECT_TRUE(pool.exec("SELECT 1"));
}

TEST_F(PoolTest, RollsBackUnlessCommitted) {
    DbPool pool = open_pool();
    ASSERT_TRUE(pool.exec("CREATE TABLE IF NOT EXISTS kept (v int)"));
    {
        auto tx = pool.begin();
        ASSERT_TRUE(tx->exec("INSERT INTO kept VALUES (1)"));
    }
    {
        auto tx = pool.begin();
        ASSERT_TRUE(tx->exec("INSERT INTO kept VALUES (2)"));
        ASSERT_TRUE(tx->commit());
        EXPECT_FALSE(tx->commit());
    }
    EXPECT_EQ(*pool.query<std::int32_t>("SELECT v FROM kept"), std::vector<std::int32_t>{2});
}

TEST_F(PoolTest, StatementsArePreparedOncePerConnectionAndStayUsable) {
    DbPool pool = open_pool();
    auto tx = pool.begin();
    ASSERT_TRUE(tx);
    auto prepared_count = [&](const std::string& sql) {
        return *tx->query_one<std::int64_t>("SELECT count(*) FROM pg_prepared_statements WHERE statement = $1", sql);
    };
    const std::string sum = "SELECT $1::int + 1";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*tx->query_one<std::int32_t>(sum, i), i + 1);
    EXPECT_EQ(prepared_count(sum), 1);

    // A text that cannot be prepared yet (its table is missing) fails like any statement and works
    // once the table exists; preparing is not undone by the rollback of the failed transaction.
    const std::string later = "SELECT count(*) FROM appears_later WHERE v = $1";
    EXPECT_FALSE(tx->query_one<std::int64_t>(later, 1));
    tx = std::unexpected(DbError{});
    ASSERT_TRUE(pool.exec("CREATE TABLE IF NOT EXISTS appears_later (v int)"));
    for (int i = 0; i < 12; ++i) {  // on every connection the pool hands out
        auto n = pool.query_one<std::int64_t>(later, 1);
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(*n, 0);
    }

    // Past the cap of prepared texts, further texts still run, unprepared.
    tx = pool.begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < 600; ++i) {
        auto v = tx->query_one<std::int32_t>("SELECT $1::int + " + std::to_string(i), 1);
        ASSERT_TRUE(v) << v.error().message;
        EXPECT_EQ(*v, i + 1);
    }
    EXPECT_LE(*tx->query_one<std::int64_t>("SELECT count(*) FROM pg_prepared_statements"), 512);
}

TEST_F(PoolTest, AdvisoryLocksSerialiseByKindAndKey) {
    DbPool pool = open_pool();
    auto a = pool.begin();
    ASSERT_TRUE(a);
    ASSERT_TRUE(acquire_advisory_lock(*a, LockScope::department(5)));
    ASSERT_TRUE(acquire_advisory_lock(*a, LockScope::user_name(1, "Alice")));

    auto try_lock = [&](const std::string& sql) {
        auto other = pool.begin();
        return *other->query_one<bool>(sql);
    };
    EXPECT_FALSE(try_lock("SELECT pg_try_advisory_xact_lock(202703, 5)"));
    EXPECT_TRUE(try_lock("SELECT pg_try_advisory_xact_lock(202703, 6)"));  // another organisation
    EXPECT_TRUE(try_lock("SELECT pg_try_advisory_xact_lock(202705, 5)"));  // another kind
    // User names that differ only in letter case share one lock.
    EXPECT_FALSE(try_lock("SELECT pg_try_advisory_xact_lock(202704, hashtext('1:' || lower('ALICE')))"));
    // One employee's work day is one lock; another day or employee is another.
    ASSERT_TRUE(acquire_advisory_lock(*a, LockScope::employee_day(1, 7, "2024-03-04")));
    EXPECT_FALSE(try_lock("SELECT pg_try_advisory_xact_lock(202718, hashtext('1:7:2024-03-04'))"));
    EXPECT_TRUE(try_lock("SELECT pg_try_advisory_xact_lock(202718, hashtext('1:7:2024-03-05'))"));

    // A wait past the lock time-out becomes 500 "数据操作失败" with the cause on standard error.
    auto b = pool.begin();
    ::testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    auto blocked = acquire_advisory_lock(*b, LockScope::department(5));
    auto waited = std::chrono::steady_clock::now() - start;
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(blocked);
    auto* api = std::get_if<ApiError>(&blocked.error().value);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->status, 500);
    EXPECT_EQ(api->message, "数据操作失败");
    EXPECT_TRUE(err.starts_with("Database operation failed: ")) << err;
    EXPECT_NE(err.find("lock timeout"), std::string::npos) << err;
    EXPECT_GE(waited, std::chrono::seconds(9));
}


TEST_F(PoolTest, ARequestsCheckoutsShareOneConnectionUntilItsLeaseEnds) {
    DbPool pool = open_pool(test_options(10, 3));
    auto pid = [&] { return *pool.query_one<std::int32_t>("SELECT pg_backend_pid()"); };
    {
        RequestLease lease;
        std::int32_t first = pid();
        EXPECT_EQ(pid(), first);
        EXPECT_EQ(pool.stats().idle + 1, pool.stats().size) << "kept for the request, not idle in the pool";
        {
            auto tx = pool.begin();
            ASSERT_TRUE(tx);
            EXPECT_EQ(*tx->query_one<std::int32_t>("SELECT pg_backend_pid()"), first) << "a transaction takes it too";
            // While the transaction holds it, a statement beside it takes another connection.
            EXPECT_NE(pid(), first);
            ASSERT_TRUE(tx->commit());
        }
        // The request keeps one of the two; its checkouts share that one again.
        std::int32_t kept = pid();
        EXPECT_EQ(pid(), kept);
        {
            RequestLease inner;  // a lease inside another changes nothing
            EXPECT_EQ(pid(), kept);
        }
        EXPECT_EQ(pid(), kept);
    }
    EXPECT_EQ(pool.stats().idle, pool.stats().size) << "every connection is back once the lease ends";
}

// A caller that commits and goes on with statements on the pool while its Tx is still in scope
// (the daily board reads its scope in a transaction, then its tables side by side) must not hold
// that connection too: with every other connection taken it would wait for itself.
TEST_F(PoolTest, AnEndedTransactionGivesItsConnectionBackAtOnce) {
    DbPool pool = open_pool(test_options(10, 2));
    std::vector<Tx> held;
    while (held.size() < 9) {
        auto tx = pool.begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(tx->exec("SELECT 1"));
        held.push_back(std::move(*tx));
    }
    for (bool with_lease : {false, true}) {
        SCOPED_TRACE(with_lease ? "inside a request's lease" : "without a lease");
        std::optional<RequestLease> lease;
        if (with_lease) lease.emplace();
        for (bool commit : {true, false}) {
            auto tx = pool.begin();
            ASSERT_TRUE(tx);
            ASSERT_TRUE(tx->exec("SELECT 1"));
            ASSERT_TRUE(commit ? tx->commit() : tx->rollback());
            auto start = std::chrono::steady_clock::now();
            auto one = pool.query_one<std::int32_t>("SELECT 1");
            EXPECT_TRUE(one) << (one ? "" : one.error().message);
            const std::vector<Statement> groups[] = {{statement("SELECT 1")}, {statement("SELECT 2")}};
            auto side_by_side = pool.run_side_by_side(groups);
            EXPECT_TRUE(side_by_side[0][0] && side_by_side[1][0]);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_FALSE(tx->exec("SELECT 1")) << "the transaction has ended";
        }
    }
}

TEST_F(PoolTest, AConnectionKeptUnusedGoesToACallerWaitingForThePool) {
    DbPool pool = open_pool(test_options(10, 3));
    std::vector<Tx> held;
    std::promise<void> kept, done;
    std::thread owner([&] {
        RequestLease lease;
        ASSERT_TRUE(pool.exec("SELECT 1"));
        kept.set_value();
        done.get_future().wait();  // busy with something else, holding its kept connection
    });
    kept.get_future().wait();
    for (int i = 0; i < 9; ++i) {
        auto tx = pool.begin();
        ASSERT_TRUE(tx) << tx.error().message;
        held.push_back(std::move(*tx));
    }
    auto start = std::chrono::steady_clock::now();
    auto tenth = pool.begin();
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(tenth) << tenth.error().message;
    EXPECT_TRUE(tenth->query_one<std::int32_t>("SELECT 1"));
    EXPECT_LT(waited, std::chrono::seconds(2)) << "taken from the idle request, not after the time-out";
    done.set_value();
    owner.join();
}

TEST_F(PoolTest, StatementsSentTogetherRunAsOneAfterAnother) {
    DbPool pool = open_pool();
    ASSERT_TRUE(pool.exec("CREATE TABLE IF NOT EXISTS together (v int PRIMARY KEY)"));
    ASSERT_TRUE(pool.exec("DELETE FROM together"));

    auto tx = pool.begin();
    ASSERT_TRUE(tx);
    const Statement first[] = {statement("INSERT INTO together VALUES ($1)", 1),
                               statement("SELECT count(*) FROM together"),
                               statement("SELECT v FROM together WHERE v = $1", 7)};
    auto r = tx->run_together(first);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(*Executor::affected_of(r[0]), 1u);
    EXPECT_EQ(*Executor::one_row<std::int64_t>(r[1]), 1) << "the insert before it is seen";
    EXPECT_EQ(*Executor::first_row<std::int32_t>(r[2]), std::nullopt);

    // Inside a transaction a failure aborts what follows, as it would one statement after another.
    const Statement second[] = {statement("INSERT INTO together VALUES ($1)", 1),
                                statement("SELECT count(*) FROM together")};
    auto failed = tx->run_together(second);
    ASSERT_FALSE(failed[0]);
    EXPECT_TRUE(failed[0].error().is_unique_violation());
    ASSERT_FALSE(failed[1]);
    EXPECT_EQ(failed[1].error().sqlstate, "25P02");
    EXPECT_FALSE(tx->exec("SELECT 1"));
    tx = std::unexpected(DbError{});
    EXPECT_EQ(*pool.query_one<std::int64_t>("SELECT count(*) FROM together"), 0) << "the transaction was rolled back";

    // A text that cannot be prepared fails alone, and a NUL in a value sends nothing.
    auto again = pool.begin();
    ASSERT_TRUE(again);
    const Statement third[] = {statement("INSERT INTO together VALUES ($1)", 2),
                               statement("SELECT nothing FROM missing_table")};
    auto mixed = again->run_together(third);
    EXPECT_TRUE(mixed[0]);
    EXPECT_FALSE(mixed[1]);
    EXPECT_NE(mixed[1].error().message.find("missing_table"), std::string::npos) << mixed[1].error().message;
    again = std::unexpected(DbError{});
    const Statement nul[] = {statement("SELECT $1::text", std::string("a\0b", 3))};
    auto refused = pool.begin()->run_together(nul);
    ASSERT_FALSE(refused[0]);
    EXPECT_EQ(refused[0].error().sqlstate, "22021");
}

TEST_F(PoolTest, ATransactionIsOpenedWithItsFirstStatementAndOnlyThen) {
    DbPool pool = open_pool();
    // Committing or rolling back a transaction that ran nothing sends nothing and succeeds.
    {
        auto tx = pool.begin();
        ASSERT_TRUE(tx);
        EXPECT_TRUE(tx->commit());
        EXPECT_FALSE(tx->commit());
    }
    auto tx = pool.begin();
    ASSERT_TRUE(tx);
    auto in_block = tx->query_one<std::string>("SELECT current_setting('transaction_isolation')");
    ASSERT_TRUE(in_block);
    // The statements of one transaction see one snapshot start: now() stays the same.
    auto a = tx->query_one<std::string>("SELECT now()::text");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto b = tx->query_one<std::string>("SELECT now()::text");
    EXPECT_EQ(*a, *b);
    ASSERT_TRUE(tx->exec_script("SAVEPOINT s; SELECT 1; RELEASE SAVEPOINT s;"));
    EXPECT_TRUE(tx->commit());

    // A script as the first statement opens the transaction too.
    auto script = pool.begin();
    ASSERT_TRUE(script);
    ASSERT_TRUE(script->exec_script("CREATE TABLE IF NOT EXISTS scripted (v int); INSERT INTO scripted VALUES (1);"));
    ASSERT_TRUE(script->rollback());
    EXPECT_FALSE(pool.query_one<std::int64_t>("SELECT count(*) FROM scripted")) << "rolled back with its table";
}

TEST_F(PoolTest, GroupsRunSideBySideOnConnectionsOfTheirOwn) {
    DbPool pool = open_pool(test_options(10, 3));
    auto pid_group = [](int tag) {
        return std::vector<Statement>{statement("SELECT pg_backend_pid(), $1::int, pg_sleep(0.2)::text", tag)};
    };
    const std::vector<Statement> groups[] = {pid_group(1), pid_group(2), pid_group(3),
                                             {statement("SELECT 1/0"), statement("SELECT 7")}};
    auto start = std::chrono::steady_clock::now();
    auto results = pool.run_side_by_side(groups);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(results.size(), 4u);
    std::set<std::int32_t> pids;
    for (int g = 0; g < 3; ++g) {
        auto row = Executor::one_row<std::int32_t, std::int32_t>(results[g][0]);
        ASSERT_TRUE(row) << row.error().message;
        EXPECT_EQ(std::get<1>(*row), g + 1) << "results in the order of the groups";
        pids.insert(std::get<0>(*row));
    }
    EXPECT_EQ(pids.size(), 3u) << "each group on a connection of its own";
    EXPECT_LT(took, std::chrono::milliseconds(550)) << "the sleeps ran side by side";
    EXPECT_FALSE(results[3][0]);
    EXPECT_EQ(*Executor::one_row<std::int32_t>(results[3][1]), 7) << "each statement on its own, outside a transaction";

    // With every other connection taken, the groups wait for none: they run on the first one.
    std::vector<Tx> held;
    while (held.size() < 9) {
        auto tx = pool.begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(tx->exec("SELECT 1"));
        held.push_back(std::move(*tx));
    }
    start = std::chrono::steady_clock::now();
    auto shared = pool.run_side_by_side(std::span<const std::vector<Statement>>(groups, 3));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::set<std::int32_t> one;
    for (const auto& group : shared) one.insert(std::get<0>(*Executor::one_row<std::int32_t, std::int32_t>(group[0])));
    EXPECT_EQ(one.size(), 1u);
}

}  // namespace
}  // namespace tessaro::db
