/*
 * Times one bulk recompute request per round over HTTP and reports the employee-days handled per
 * second. The pgbench reference runs first, so its load falls outside the memory sampler and the
 * processor watch, which span all rounds. Both watch the server, where the work is done. The first
 * wrong answer ends the group with an error text and no figure.
 */
#include "driver/recompute_figures.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "driver/cpu_time.hpp"
#include "driver/http_calls.hpp"
#include "driver/memory.hpp"
#include "driver/stats.hpp"

namespace tessaro::bench {

namespace {

std::string measure_recompute(BenchContext& ctx) {
    const Options& o = ctx.options;
    const std::string& large_token = ctx.large_token;
    // The bulk recompute runs a fifth of the pool's connections side by side (2 to 16).
    const int workers = std::clamp(o.pool_max / 5, 2, 16);
    if (auto e = ctx.add_pgbench_reference("ref.tpcb_recompute",
                                           "pgbench TPC-B-like, " + std::to_string(workers) + " clients", "tpcb",
                                           workers);
        !e.empty())
        return e;
    // The date is fixed once, so all rounds recompute the same day even if midnight passes
    // meanwhile.
    const nlohmann::json body{{"work_date", local_today()}};
    std::vector<Round> rounds;
    // `days` holds the last round's count, `all_days` the sum that the processor time is divided
    // by.
    long long days = 0, all_days = 0;
    PeakSampler memory(o.server_pid);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    for (int r = 0; r < o.rounds; ++r) {
        auto headers = std::vector<std::string>{"Authorization: Bearer " + large_token};
        headers.push_back("Content-Type: application/json");
        auto call = http_call("POST", o.server + "/api/ta/daily/recompute", headers, body.dump());
        auto answer = nlohmann::json::parse(call.body, nullptr, false);
        // An answer without "ok" counts as a failure, since the fallback is false.
        if (call.status != 200 || answer.is_discarded() || !answer.value("ok", false))
            return "bulk recompute answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
        days = answer.value("recomputed", 0LL);
        all_days += days;
        // For example, 10000 days in 4000 ms make 2500 days per second.
        double rate = static_cast<double>(days) / (call.ms / 1000.0);
        // One request a round: its time is the only latency there is.
        rounds.push_back({rate, call.ms, call.ms});
    }
    // The last argument leaves the latencies out of the measure, so the table shows dashes for
    // them.
    auto m = measure_of("recompute.large", "bulk recompute, employee-days", "day/s",
                        summarise(std::move(rounds)), false);
    m.extra["employee_days_per_request"] = days;
    ctx.add_peak("memory.recompute", "tessaro peak memory, bulk recompute", memory.peak_kib());
    cpu.add_facts(m.extra, all_days, "day");
    ctx.report.add_figure({std::move(m), "ref.tpcb_recompute"});
    return "";
}

}  // namespace

FigureGroup recompute_figures() { return {"bulk recompute", measure_recompute}; }

}  // namespace tessaro::bench
