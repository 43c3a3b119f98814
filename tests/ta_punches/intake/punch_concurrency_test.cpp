// Punches of the same employees from many threads at once: every acknowledged punch is stored
// exactly once, replays and repeated captures answer with the stored punch, undirected punches get
// one arrival per day, and each employee-day has one record whose versions went up one by one and
// that matches its punches. Also what one punch costs: punches per second on a real pool, and the
// statements the database runs per punch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <pqxx/pqxx>

#include "core/db/schema.hpp"
#include "support/private_cluster.hpp"
#include "ta_punches/attendance_fixture.hpp"
#include "ta_punches/intake/punch_intake.hpp"
#include "ta_punches/recompute/day_recompute.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;

// Drives record_punch from 16 threads over one shared pool and then asks the database what was
// really stored. In the first test the threads share 20 employees; each call leaves an Ack under a
// mutex, and once the threads have ended the acks are held against the punches and daily_records
// tables and each day is recomputed. The second test gives every punch its own employee, so that
// no two calls work on the same day. PunchCost sends its punches one at a time to a private
// cluster and reads the number of statements from pg_stat_statements.
constexpr const char* kDay = "2024-03-06";
constexpr int kOrg = 701;
constexpr int kEmployees = 20;
constexpr int kThreads = 16;
constexpr int kPunchesPerThread = 30;

int employee_id(int i) { return 70101 + i; }

// The pool and the terminal are static because they are set up once for the suite and then used by
// its tests from many threads.
class PunchConcurrency : public testing::AttendanceDatabase {
protected:
    static void SetUpTestSuite() {
        db::PoolOptions options;  // the default pool: 40 connections
        auto pool = db::DbPool::open(db().url(), options);
        ASSERT_TRUE(pool) << pool.error().message;
        pool_ = new db::DbPool(*pool);
        std::vector<tessaro::testing::AccountRow> staff;
        for (int i = 0; i < kEmployees; ++i)
            staff.push_back({.org_num = kOrg, .id = employee_id(i), .username = "c" + n(i)});
        // One employee for each of the 16 * 50 = 800 punches of the second test, with ids 71000 to
        // 71799, clear of the 70101 to 70120 of the first.
        for (int i = 0; i < 800; ++i) staff.push_back({.org_num = 701, .id = 71000 + i, .username = "s" + n(i)});
        add_employees(staff);
        terminal_ = std::stoll(scalar("INSERT INTO attendance_native.devices (org_num, device_code, name, "
                                      "device_type) VALUES (701, 'GATE', '大门', 'visual_terminal') RETURNING id"));
    }
    // If the set-up stops at its assertion, pool_ is still null, and deleting null does nothing.
    static void TearDownTestSuite() { delete pool_; }
    static inline db::DbPool* pool_ = nullptr;
    static inline std::int64_t terminal_ = 0;
};

struct Ack {
    int user;
    std::int64_t punch_id;
    bool fresh;  // stored by this call, not a replay or a repeated capture
    // The version of the day that this call's recompute wrote; 0 when the call stored nothing new,
    // and then left out of the version check.
    int version;
};

TEST_F(PunchConcurrency, EveryAcknowledgedPunchIsStoredOnceWithOneConsistentDay) {
    std::mutex mutex;
    std::vector<Ack> acks;
    std::vector<std::string> failures;
    const std::int64_t base = at(kDay, "10:05");

    auto work = [&](int thread) {
        for (int j = 0; j < kPunchesPerThread; ++j) {
            // Each step moves a thread on by one employee, so the threads follow one another over
            // the same people: thread 0 at step 5 and thread 5 at step 0 both reach employee 5.
            // This is how recomputes of one day come to meet.
            int e = (thread + j) % kEmployees;
            NewPunch p;
            p.org_num = kOrg;
            p.user_id = employee_id(e);
            p.source_type = "visual_terminal";
            p.verify_mode = "face";
            int k = j / 5;
            // Of a thread's 30 punches, 18 are undirected, 6 carry an outside event id and 6 come
            // from the terminal. The offsets keep them all on one day: the latest is 20000 + 19 *
            // 100 + 5 * 13 = 21965 seconds after 10:05, which is 16:11:05.
            switch (j % 5) {
                case 3:  // the same outside event, sent by several threads
                    p.punch_type = "field";
                    p.external_event_id = "ev-" + n(e) + "-" + n(k);
                    p.punched_at = base + 20000 + e * 100 + k * 13;
                    break;
                case 4:  // the same terminal capture, reported by several threads
                    p.punch_type = "in";
                    p.device_id = terminal_;
                    p.punched_at = base + 15000 + e * 300 + k * 37;
                    break;
                default:
                    p.punch_type = "auto";
                    // The number thread * 30 + j is different for every punch, so no two
                    // undirected punches share a time: thread 2 at step 5 has number 65, and 65 *
                    // 17 = 1105 seconds gives 10:23:25.
                    p.punched_at = base + (thread * kPunchesPerThread + j) * 17;
            }
            auto r = record_punch(*pool_, p, "", std::nullopt);
            // The lock is taken only after record_punch has returned; held around the call, it
            // would put the punches in a queue and nothing would run at once.
            std::lock_guard lock(mutex);
            if (!r) {
                // Failures are gathered here and judged after the join, because a fatal assertion
                // would only leave this lambda and not the test.
                failures.push_back(std::string(std::get<ApiError>(r.error().value).message));
                continue;
            }
            bool fresh = r->disposition == PunchDisposition::stored;
            acks.push_back(Ack{p.user_id, r->punch_id, fresh, fresh ? r->day.result_version : 0});
        }
    };
    auto started = std::chrono::steady_clock::now();
    {
        // The inner block ends the threads: each jthread joins in its destructor at the closing
        // brace. Only after that may acks and failures be read without the mutex, and only then is
        // the time complete.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The rate is printed and not asserted, since it depends on the machine.
    std::cout << "[punch throughput] " << acks.size() << " punches from " << kThreads << " threads in " << seconds
              << " s: " << acks.size() / seconds << " punches/s" << std::endl;

    // The message is evaluated only when the assertion fails, so front() is not called on an empty
    // vector.
    ASSERT_TRUE(failures.empty()) << failures.front();
    ASSERT_EQ(acks.size(), static_cast<std::size_t>(kThreads * kPunchesPerThread));

    std::set<std::int64_t> fresh_ids, all_ids;
    std::map<int, std::vector<int>> versions;
    for (const Ack& a : acks) {
        // Every id goes in here, but only those of new punches into fresh_ids. If the two sets are
        // equal, each id that was answered belongs to a punch that some call reported as stored.
        all_ids.insert(a.punch_id);
        if (a.fresh) {
            EXPECT_TRUE(fresh_ids.insert(a.punch_id).second) << "punch " << a.punch_id << " acknowledged as new twice";
            versions[a.user].push_back(a.version);
        }
    }
    EXPECT_EQ(all_ids, fresh_ids) << "a replay answered with a punch that no call stored";
    // As many rows as new acks: none lost and none stored unreported. The count covers the whole
    // organisation, which the employees of the next test share, so it relies on their punches not
    // being stored yet.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.punches WHERE org_num = 701"), n(fresh_ids.size()));
    EXPECT_EQ(scalar("SELECT count(*) FROM (SELECT external_event_id FROM attendance_native.punches "
                          "WHERE org_num = 701 AND external_event_id <> '' GROUP BY 1 HAVING count(*) > 1) x"),
              "0");
    // Two rows for one employee and one second at a terminal would be the same capture stored
    // twice.
    EXPECT_EQ(scalar("SELECT count(*) FROM (SELECT user_id, punched_at FROM attendance_native.punches "
                          "WHERE org_num = 701 AND device_id IS NOT NULL GROUP BY 1, 2 HAVING count(*) > 1) x"),
              "0");

    for (int i = 0; i < kEmployees; ++i) {
        int user = employee_id(i);
        std::string stored = scalar("SELECT count(*) FROM attendance_native.punches WHERE user_id = " + n(user));
        // One text checks three things: a single record for the employee, a punch count equal to
        // the stored punches, and as many versions. With 24 stored punches it reads 1/24/24.
        EXPECT_EQ(scalar("SELECT count(*) || '/' || max(punch_count) || '/' || max(result_version) FROM "
                              "attendance_native.daily_records WHERE user_id = " + n(user)),
                  "1/" + stored + "/" + stored);
        // Each stored punch changed the day once: the versions its recomputes wrote are 1, 2, 3, ...
        std::vector<int> seen = versions[user];
        // The acks were pushed in the order in which the threads got the mutex, which need not be
        // the order of the versions. After sorting, two recomputes that wrote the same version
        // show as a repeat, such as 1, 2, 2.
        std::sort(seen.begin(), seen.end());
        std::vector<int> expected(seen.size());
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(seen, expected) << "employee " << user;
        // Undirected punches: an arrival only when the day's first punch was one of them.
        EXPECT_EQ(scalar("SELECT count(*) FILTER (WHERE punch_type = 'in' AND device_id IS NULL AND "
                              "external_event_id = '') = (SELECT CASE WHEN device_id IS NULL AND external_event_id = '' "
                              "THEN 1 ELSE 0 END FROM attendance_native.punches WHERE user_id = " + n(user) +
                              " ORDER BY id LIMIT 1) FROM attendance_native.punches WHERE user_id = " + n(user)),
                  "t")
            << "employee " << user;
        // The stored day is the evaluation of all its punches: recomputing it changes nothing.
        auto again = recompute_attendance_day(*pool_, kOrg, user, kDay);
        ASSERT_TRUE(again.has_value());
        // Unchanged facts keep the version, so it must still equal the number of stored punches; a
        // day that had missed a punch would come back one higher.
        EXPECT_EQ(again->result_version, std::stoll(stored)) << "employee " << user;
    }
}

TEST_F(PunchConcurrency, PunchesOfManyEmployeesGoSideBySide) {
    constexpr int threads = 16, per_thread = 50;
    std::atomic<int> failed{0};
    const std::int64_t base = at(kDay, "11:00");
    auto work = [&](int thread) {
        for (int j = 0; j < per_thread; ++j) {
            NewPunch p;
            p.org_num = kOrg;
            // The id follows from thread and step, so no employee comes up twice: thread 3 at step
            // 7 gives 71000 + 157 = 71157.
            p.user_id = 71000 + thread * per_thread + j;
            p.punch_type = "in";
            p.source_type = "visual_terminal";
            p.device_id = terminal_;
            p.external_event_id = "s-" + n(p.user_id);
            // All threads use the same 50 seconds at the same terminal, so 16 employees share each
            // second. All 800 must be stored, which fails if captures are told apart by device and
            // time alone.
            p.punched_at = base + j;
            if (!record_punch(*pool_, p, "", std::nullopt)) ++failed;
        }
    };
    auto started = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) workers.emplace_back(work, t);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[punch throughput] " << threads * per_thread << " punches of as many employees from " << threads
              << " threads in " << seconds << " s: " << threads * per_thread / seconds << " punches/s" << std::endl;
    EXPECT_EQ(failed.load(), 0);
    // The lower bound leaves out the 20 employees of the first test, whose ids all lie below it.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.punches WHERE user_id >= 71000"), n(threads * per_thread));
}

// What one punch costs the database, counted by the server itself.
class PunchCost : public ::testing::Test {
protected:
    static double statements_per_punch(const db::DbPool& pool, pqxx::connection& admin,
                                       const std::vector<NewPunch>& punches) {
        // Clears the counters, so that neither the set-up nor an earlier measurement is counted in
        // this one.
        pqxx::nontransaction(admin).exec("SELECT pg_stat_statements_reset()");
        for (const NewPunch& p : punches) {
            auto r = record_punch(pool, p, "", std::nullopt);
            // A fatal assertion cannot be used in a function that returns a value, so a failed
            // punch is reported and the count goes on.
            EXPECT_TRUE(r.has_value());
        }
        // The view covers the whole server, so the sum is narrowed to this database, and the
        // measuring queries are left out by their text.
        auto calls = pqxx::nontransaction(admin).exec(
            "SELECT COALESCE(sum(calls), 0) FROM pg_stat_statements WHERE dbid = "
            "(SELECT oid FROM pg_database WHERE datname = current_database()) AND query NOT LIKE '%pg_stat_statements%'");
        if (std::getenv("TESSARO_SHOW_STATEMENTS"))
            for (auto row : pqxx::nontransaction(admin).exec(
                     "SELECT calls, left(regexp_replace(query, '\\s+', ' ', 'g'), 90) FROM pg_stat_statements "
                     "WHERE query NOT LIKE '%pg_stat_statements%' ORDER BY calls DESC"))
                std::cout << row[0].c_str() << "  " << row[1].c_str() << "\n";
        // An average over all the punches, first and second of the day alike: 680 statements for
        // 40 punches give 17.0. The list must not be empty.
        return calls[0][0].as<double>() / static_cast<double>(punches.size());
    }
};

TEST_F(PunchCost, APunchRunsAFewStatementsOnOneConnection) {
    // PostgreSQL loads this library only at server start, so the test needs a cluster of its own,
    // started with the option.
    tessaro::testing::PrivateCluster cluster("-c shared_preload_libraries=pg_stat_statements");
    db::PoolOptions options;
    options.limits = {8, 10, 1};
    auto pool = db::DbPool::open(cluster.database_url(), options);
    ASSERT_TRUE(pool) << pool.error().message;
    // The new cluster starts without the attendance tables, so this must run before the employees
    // and the device are inserted.
    ASSERT_TRUE(db::run_schema_step(*pool));
    pqxx::connection admin(cluster.database_url());
    pqxx::nontransaction setup(admin);
    setup.exec("CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
    std::vector<tessaro::testing::AccountRow> staff;
    // Twenty employees for each of the two measurements, so that the web punches do not meet days
    // already written by the terminal punches.
    for (int i = 0; i < 40; ++i) staff.push_back({.org_num = 720, .id = 72000 + i, .username = "k" + n(i)});
    testing::insert_employees(cluster, staff);
    std::int64_t terminal = std::stoll(setup.exec("INSERT INTO attendance_native.devices (org_num, device_code, name, "
                                                  "device_type) VALUES (720, 'G', 'g', 'visual_terminal') RETURNING id")[0][0]
                                           .c_str());
    // A pqxx connection carries one transaction at a time. This one must be ended here, because
    // statements_per_punch opens its own on the same connection.
    setup.commit();

    // A terminal punch of the afternoon (with its outside event id) and an early web punch, which also
    // looks at the night before; each employee's second punch of the day.
    auto punches_of = [&](int first, bool terminal_punch, const char* clock) {
        std::vector<NewPunch> out;
        for (int round = 0; round < 2; ++round)
            for (int i = first; i < first + 20; ++i) {
                NewPunch p;
                p.org_num = 720;
                p.user_id = 72000 + i;
                p.punch_type = round == 0 ? "in" : "out";
                // The second round comes an hour after the first: 13:00 and 14:00 for the
                // terminal, 08:30 and 09:30 for the web.
                p.punched_at = at(kDay, clock) + round * 3600;
                p.source_type = terminal_punch ? "visual_terminal" : "web";
                if (terminal_punch) {
                    p.device_id = terminal;
                    // The round is part of the id, so an employee's second punch is a new event
                    // and not a replay of the first.
                    p.external_event_id = "c-" + n(i) + "-" + n(round);
                }
                out.push_back(p);
            }
        return out;
    };
    double terminal_cost = statements_per_punch(*pool, admin, punches_of(0, true, "13:00"));
    double web_cost = statements_per_punch(*pool, admin, punches_of(20, false, "08:30"));
    std::cout << "[punch cost] statements per punch: terminal " << terminal_cost << ", early web " << web_cost
              << std::endl;
    // The limits hold for averages: one more statement in every punch adds 1.0, one that only
    // second punches run adds 0.5.
    EXPECT_LE(terminal_cost, 17.0);
    EXPECT_LE(web_cost, 18.0);
}

}  // namespace
}  // namespace tessaro::ta
