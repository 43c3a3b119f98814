/*
 * Measures record_punch called directly in this process, without HTTP, from many threads on one
 * connection pool. measure_punches drives the group: it times pgbench's TPC-B-like load, makes the
 * reference script's tables, times that script and then runs the punch rounds. The tables must
 * come before the script that uses them. Every stage hands back an error text, and the first that
 * is not empty ends the group. Both references run with as many clients as there are punch
 * callers, so the ratios compare equal concurrency.
 */
#include "driver/punch_figures.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/cpu_time.hpp"
#include "driver/memory.hpp"
#include "driver/statement_counts.hpp"
#include "driver/stats.hpp"
#include "ta_punches/intake/punch_intake.hpp"

namespace tessaro::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEmployees =
    "SELECT id FROM vorn_common.think_admin WHERE org_num = $1 AND username LIKE 'e%' ORDER BY id";

// Reads the status and message from the two kinds of error that are picked out here; any other
// kind gives the general text.
std::string failure_text(const Failure& f) {
    if (const auto* e = std::get_if<ApiError>(&f.value))
        return std::to_string(e->status) + " " + std::string(e->message);
    if (const auto* e = std::get_if<CodedApiError>(&f.value))
        return std::to_string(e->status) + " " + std::string(e->message);
    return "an error answer";
}

// One per thread, so the callers write without a lock. The tallies are read only after the threads
// have been joined.
struct CallerTally {
    std::vector<double> latencies_ms;
    long long failures = 0;
    std::string first_error;
};

// One round: every caller punches its own share of the employees, one punch after another, until
// the round's time is up. Callers wait for each other to start, so the round measures them all.
struct PunchRound {
    Round round;
    long long punches = 0;
    long long failures = 0;
    std::string first_error;
};

// `employees` must not be empty, as its size is the divisor of the index below; run_punches checks
// this. `round` goes into the event ids, which keeps those of different rounds apart.
PunchRound punch_round(const db::DbPool& pool, const Options& o, const std::vector<std::int32_t>& employees,
                       int round) {
    std::vector<CallerTally> tallies(static_cast<std::size_t>(o.punch_callers));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // A plain variable that all callers read: it is set before `go` becomes true and read only
    // after a caller has seen that, so the atomic orders the two.
    Clock::time_point end;
    auto caller = [&](int c) {
        auto& tally = tallies[static_cast<std::size_t>(c)];
        ready++;
        while (!go) std::this_thread::yield();
        // The callers walk the list in strides of punch_callers. With 200 callers and 10000
        // employees, caller 3 takes indexes 3, 203, 403 and so on, and at k = 50 comes back to 3.
        for (std::size_t k = 0; Clock::now() < end; ++k) {
            ta::NewPunch p;
            p.org_num = o.large_org;
            p.user_id =
                employees[(static_cast<std::size_t>(c) + k * static_cast<std::size_t>(o.punch_callers)) %
                          employees.size()];
            p.punch_type = "auto";
            p.source_type = "visual_terminal";
            p.device_name = "基准闸机";
            p.verify_mode = "face";
            // Process id, round, caller and punch number together keep the event ids of a run
            // distinct.
            p.external_event_id = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(round) + "-" +
                                  std::to_string(c) + "-" + std::to_string(k);
            // Started before the lease, so that setting it up is timed together with the punch.
            auto start = Clock::now();
            // As the server runs each request: its checkouts share one tested connection.
            db::RequestLease lease;
            auto outcome = ta::record_punch(pool, p, "", std::nullopt);
            if (outcome) {
                tally.latencies_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            } else {
                // A failed punch leaves no latency, and the caller goes on until the time is up.
                // Only its first error text is kept.
                if (tally.failures++ == 0) tally.first_error = failure_text(outcome.error());
            }
        }
    };
    std::vector<std::thread> threads;
    for (int c = 0; c < o.punch_callers; ++c) threads.emplace_back(caller, c);
    while (ready < o.punch_callers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read once all callers are ready, so the time taken to create the threads is not part of the
    // round.
    auto start = Clock::now();
    end = start + std::chrono::seconds(o.seconds);
    go = true;
    for (auto& t : threads) t.join();
    // Taken after the joins, because punches begun before `end` may finish after it and are
    // counted.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    PunchRound r;
    std::vector<double> all;
    for (auto& t : tallies) {
        all.insert(all.end(), t.latencies_ms.begin(), t.latencies_ms.end());
        r.failures += t.failures;
        // Takes the error of the lowest-numbered caller that had one, which need not be the
        // earliest in time.
        if (r.first_error.empty()) r.first_error = t.first_error;
    }
    // Only successful punches have a latency, so the size of `all` is their number.
    r.punches = static_cast<long long>(all.size());
    r.round = round_of(all, static_cast<double>(all.size()) / seconds);
    return r;
}

// The punch load in rounds; adds "punch.record" against both references.
std::string run_punches(const Options& o, const db::DbPool& stats_pool, Report& report, std::size_t& peak_kib) {
    // The callers share a pool of the server's size, as the server's handlers would.
    db::PoolOptions options;
    options.limits = db::PoolSettings{8, static_cast<std::uint32_t>(o.pool_max), 4};
    auto pool = db::DbPool::open(o.database_url, options);
    if (!pool) return "cannot open the punch callers' pool: " + pool.error().message;
    auto employees = pool->query<std::int32_t>(kEmployees, o.large_org);
    if (!employees || employees->empty()) return "no employees in the large organisation";

    // Samples this process and not the server, because the callers run here.
    PeakSampler memory(::getpid());
    std::vector<Round> rounds;
    long long punches = 0;
    // Reset after the employees are read and just before the rounds, so the counts divided by
    // `punches` below reflect the load.
    reset_statement_counts(stats_pool);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    for (int r = 0; r < o.rounds; ++r) {
        auto round = punch_round(*pool, o, *employees, r);
        if (round.failures > 0)
            return std::to_string(round.failures) + " punches failed, the first with: " + round.first_error;
        punches += round.punches;
        rounds.push_back(round.round);
    }
    peak_kib = memory.peak_kib();
    auto statements = statement_use(stats_pool);
    auto m = measure_of("punch.record", "record_punch, " + std::to_string(o.punch_callers) + " callers",
                        "punch/s", summarise(std::move(rounds)));
    m.extra["punches"] = punches;
    if (statements) add_statement_facts(m.extra, *statements, punches, "punch");
    cpu.add_facts(m.extra, punches, "punch");
    // One measurement is reported under two keys, because a figure holds a single reference. The
    // copy must be made before `m` is moved into the report.
    Measure against_script = m;
    against_script.key = "punch.record_script";
    against_script.label = "record_punch, against the punch reference";
    report.add_figure({std::move(m), "ref.tpcb"});
    report.add_figure({std::move(against_script), "ref.punch_reference"});
    return "";
}



std::string measure_punches(BenchContext& ctx) {
    const Options& o = ctx.options;
    const std::string callers = std::to_string(o.punch_callers) + " clients";
    if (auto e = ctx.add_pgbench_reference("ref.tpcb", "pgbench TPC-B-like, " + callers, "tpcb", o.punch_callers);
        !e.empty())
        return e;
    if (auto e = set_up_punch_reference(o); !e.empty()) return e;
    if (auto e = ctx.add_pgbench_reference("ref.punch_reference", "punch reference script, " + callers,
                                           o.punch_reference, o.punch_callers);
        !e.empty())
        return e;
    // Filled by run_punches once all rounds have succeeded; on an error the function returns
    // before the value is used.
    std::size_t peak_kib = 0;
    if (auto e = run_punches(o, ctx.stats_pool, ctx.report, peak_kib); !e.empty()) return e;
    ctx.add_peak("memory.punch_callers", "punch callers' peak memory (driver)", peak_kib);
    return "";
}

}  // namespace

// Runs the whole setup script in one transaction on pgbench's database, not on the one the punches
// go to. An error in the script returns before the commit.
std::string set_up_punch_reference(const Options& o) {
    std::ifstream in(o.punch_reference_setup);
    if (!in) return "cannot read " + o.punch_reference_setup;
    std::stringstream text;
    text << in.rdbuf();
    db::PoolOptions options;
    options.limits = {8, 10, 1};
    auto pool = db::DbPool::open("postgres://" + o.pg_user + "@" + o.pg_host + ":" + o.pg_port + "/" +
                                     o.pgbench_database,
                                 options);
    if (!pool) return "cannot reach pgbench's database: " + pool.error().message;
    auto tx = pool->begin();
    if (!tx) return tx.error().message;
    // Taken as one script and not as a single query, since the file may hold several statements.
    if (auto done = tx->exec_script(text.str()); !done) return "the punch reference's tables: " + done.error().message;
    if (auto done = tx->commit(); !done) return done.error().message;
    return "";
}

// Only pairs the group's name with its function; nothing is measured until that function is
// called.
FigureGroup punch_figures() { return {"punches", measure_punches}; }

}  // namespace tessaro::bench
