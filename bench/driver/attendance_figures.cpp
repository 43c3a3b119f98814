/*
 * Times the daily board and the bulk recompute through the server's HTTP interface and turns the
 * timings into report figures. Requests go out one after another; every round is condensed into a
 * rate and latencies, and summarise() condenses the rounds. Memory and processor watches are
 * created before the first request and read after the last, so their facts belong to the whole
 * run. The small board's figure goes into the report before the large one, which names it as its
 * reference. A failed request ends the measurement with an error text in place of its figures.
 */
#include "driver/attendance_figures.hpp"

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "driver/cpu_time.hpp"
#include "driver/http_calls.hpp"
#include "driver/memory.hpp"
#include "driver/stats.hpp"

namespace tessaro::bench {

namespace {

// Boards per round: enough for a median and a high percentile without taking minutes.
constexpr int kSmallBoards = 20;
constexpr int kLargeBoards = 6;

// A fresh header list on each call, so the recompute can append its content type to its own copy.
std::vector<std::string> bearer(const std::string& token) {
    return {"Authorization: Bearer " + token};
}

// When `error` is set, the summary, peak and processor facts are still at their defaults, so
// callers must look at `error` before anything else.
struct Boards {
    Summary summary;
    std::string error;
    std::size_t bytes = 0;
    std::size_t peak_kib = 0;  // tessaro's, while the boards ran
    nlohmann::json cpu = nlohmann::json::object();
};

// Sequential boards of one organisation, `per_round` a round; the rate is boards per second.
Boards board_rounds(const Options& o, const std::string& token, int per_round) {
    Boards b;
    // The date is fixed once for all rounds, so a run that passes midnight keeps asking for the
    // same day.
    const std::string url = o.server + "/api/ta/daily-board?date=" + local_today();
    std::vector<Round> rounds;
    PeakSampler memory(o.server_pid);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    for (int r = 0; r < o.rounds; ++r) {
        std::vector<double> ms;
        double total = 0;
        for (int i = 0; i < per_round; ++i) {
            auto call = http_call("GET", url, bearer(token));
            if (call.status != 200) {
                b.error =
                    "daily board answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
                return b;
            }
            b.bytes = call.body.size();
            ms.push_back(call.ms);
            total += call.ms;
        }
        // The rate divides by the summed request times, not by wall time, which leaves the
        // driver's own work between calls out. 20 boards taking 500 ms together give 20 / 0.5 = 40
        // boards per second.
        rounds.push_back(round_of(ms, per_round / (total / 1000.0)));
    }
    b.summary = summarise(std::move(rounds));
    b.peak_kib = memory.peak_kib();
    // Reached only after every request succeeded, so rounds times boards is the true number of
    // operations: 3 rounds of 6 share the processor time among 18.
    cpu.add_facts(b.cpu, static_cast<long long>(o.rounds) * per_round, "board");
    return b;
}

Measure board_measure(std::string key, std::string label, const Boards& b, int employees) {
    // The figure is the median round's median board time; the rounds keep their own medians.
    Measure m{std::move(key), std::move(label), "ms", b.summary.median.p50_ms};
    m.p50_ms = b.summary.median.p50_ms;
    m.p99_ms = b.summary.median.p99_ms;
    for (const auto& r : b.summary.rounds) m.rounds.push_back(r.p50_ms);
    m.extra["employees"] = employees;
    m.extra["answer_bytes"] = b.bytes;
    m.extra.update(b.cpu);
    return m;
}

}  // namespace

std::string local_today() {
    // Adding eight hours and then formatting as UTC gives the UTC+8 date whatever time zone the
    // machine has: 17:00 UTC on 4 March becomes 01:00 on 5 March.
    std::time_t t = std::time(nullptr) + 8 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::string measure_boards(const Options& o, const std::string& small_token, const std::string& large_token,
                           Report& report, std::size_t& peak_kib) {
    auto small = board_rounds(o, small_token, kSmallBoards);
    if (!small.error.empty()) return small.error;
    auto large = board_rounds(o, large_token, kLargeBoards);
    if (!large.error.empty()) return large.error;
    // Only the large boards' peak is handed out, and only once both runs succeeded; on an error
    // the caller's value stays untouched.
    peak_kib = large.peak_kib;
    report.add_figure(
        {board_measure("board.small", "daily board, " + std::to_string(o.small_employees) + " employees",
                       small, o.small_employees)});
    // Linear growth with the number of employees gives the ratio 1.
    report.add_figure(
        {board_measure("board.large", "daily board, " + std::to_string(o.large_employees) + " employees",
                       large, o.large_employees),
         "board.small", static_cast<double>(o.large_employees) / o.small_employees});
    return "";
}

std::string measure_recompute(const Options& o, const std::string& large_token, const std::string& reference,
                              Report& report, std::size_t& peak_kib) {
    const nlohmann::json body{{"work_date", local_today()}};
    std::vector<Round> rounds;
    long long days = 0, all_days = 0;
    PeakSampler memory(o.server_pid);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    for (int r = 0; r < o.rounds; ++r) {
        auto headers = bearer(large_token);
        headers.push_back("Content-Type: application/json");
        auto call = http_call("POST", o.server + "/api/ta/daily/recompute", headers, body.dump());
        // With exceptions turned off, a body that is not JSON becomes a discarded value, which the
        // check below reports together with the status.
        auto answer = nlohmann::json::parse(call.body, nullptr, false);
        if (call.status != 200 || answer.is_discarded() || !answer.value("ok", false))
            return "bulk recompute answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
        // `days` keeps the last round's count for the report, while `all_days` sums the rounds for
        // the processor time per day.
        days = answer.value("recomputed", 0LL);
        all_days += days;
        // The server's own count of recomputed days over the request time: 5,000 days in 2,500 ms
        // are 2,000 days per second.
        double rate = static_cast<double>(days) / (call.ms / 1000.0);
        // One request a round: its time is the only latency there is.
        rounds.push_back({rate, call.ms, call.ms});
    }
    auto m = measure_of("recompute.large", "bulk recompute, employee-days", "day/s",
                        summarise(std::move(rounds)), false);
    m.extra["employee_days_per_request"] = days;
    peak_kib = memory.peak_kib();
    cpu.add_facts(m.extra, all_days, "day");
    report.add_figure({std::move(m), reference});
    return "";
}

}  // namespace tessaro::bench
