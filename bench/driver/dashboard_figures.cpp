/*
 * Measures how long dashboards take when many callers ask at once. Each round starts its own
 * threads, which record into one shared result under a mutex and are joined before it is read. The
 * rounds' 95th percentiles give the figure through their median, while rate and other percentiles
 * come from the summarised rounds. The first round with a failed answer ends the measurement
 * before any figure is added.
 */
#include "driver/dashboard_figures.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/cpu_time.hpp"
#include "driver/http_calls.hpp"
#include "driver/stats.hpp"

namespace tessaro::bench {

namespace {

constexpr int kCallers = 20;
// Dashboards each caller asks for, one after the other, in a round.
constexpr int kPerCaller = 3;

// Written by all callers under the round's mutex; `error` keeps the first failure seen, and
// `bytes` the size of the answer recorded last.
struct DashboardRound {
    std::vector<double> ms;
    double seconds = 0;
    std::string error;
    std::size_t bytes = 0;
};

// A complete round yields 20 x 3 = 60 latencies. A caller goes on after a failure, so the threads
// always run to their end and can be joined.
DashboardRound dashboard_round(const std::string& url, const std::string& token) {
    DashboardRound r;
    std::mutex m;
    std::vector<std::thread> callers;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            for (int i = 0; i < kPerCaller; ++i) {
                auto call = http_call("GET", url, {"Authorization: Bearer " + token});
                // Locked only after the answer is in, so the requests themselves overlap and just
                // the recording is serialised.
                std::lock_guard lock(m);
                if (call.status != 200 && r.error.empty())
                    r.error = "dashboard answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
                r.ms.push_back(call.ms);
                r.bytes = call.body.size();
            }
        });
    for (auto& t : callers) t.join();
    // Taken after all joins, so the slowest caller sets the round's length; starting the threads
    // is included.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace

std::string measure_dashboards(const Options& o, const std::string& small_token, Report& report) {
    const std::string url = o.server + "/api/ta/dashboard";
    std::vector<Round> rounds;
    std::vector<double> p95s;
    std::size_t bytes = 0;
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    for (int round = 0; round < o.rounds; ++round) {
        DashboardRound r = dashboard_round(url, small_token);
        if (!r.error.empty()) return r.error;
        // Callers overlap, so the rate uses wall time rather than summed latencies: 60 answers in
        // 1.5 s are 40 per second.
        rounds.push_back(round_of(r.ms, static_cast<double>(r.ms.size()) / r.seconds));
        // One percentile per round, not one over all samples, so a single slow round cannot
        // dominate: 80, 95 and 300 ms give a figure of 95.
        p95s.push_back(percentile(r.ms, 95));
        bytes = r.bytes;
    }
    Summary s = summarise(std::move(rounds));
    Measure m{"dashboard.concurrent",
              "dashboard p95, " + std::to_string(kCallers) + " callers, " + std::to_string(o.small_employees) +
                  " employees",
              "ms", median(p95s)};
    m.p50_ms = s.median.p50_ms;
    m.p99_ms = s.median.p99_ms;
    m.rounds = p95s;
    m.extra["p95_ms"] = median(p95s);
    m.extra["callers"] = kCallers;
    m.extra["dashboards_per_second"] = s.median.rate;
    m.extra["answer_bytes"] = bytes;
    cpu.add_facts(m.extra, static_cast<long long>(o.rounds) * kCallers * kPerCaller, "dashboard");
    // The reference is also a time in ms, from boards requested one at a time for the same
    // organisation.
    report.add_figure({std::move(m), "board.small"});
    return "";
}

FigureGroup dashboard_figures() {
    return {"dashboards", [](BenchContext& ctx) { return measure_dashboards(ctx.options, ctx.small_token, ctx.report); }};
}

}  // namespace tessaro::bench
