/*
 * Loads the server with twenty concurrent readers of the monthly roster grid and reports latency,
 * throughput, CPU use and peak memory. In a round each thread walks the pages of one grid and
 * writes to its own slot of shared vectors; after the join the main thread checks for failures,
 * takes the maxima and turns the times into one Round. The rounds are then summarised by their
 * medians. The memory sampler and the CPU watch start before the first round and are read after
 * the last.
 */
#include "driver/roster_figures.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/cpu_time.hpp"
#include "driver/http_calls.hpp"
#include "driver/memory.hpp"
#include "driver/stats.hpp"

namespace tessaro::bench {

namespace {

constexpr int kConcurrentGrids = 20;
constexpr int kPageSize = 500;

// The first and last day of the current month at UTC+8, "YYYY-MM-DD".
std::pair<std::string, std::string> local_month() {
    using namespace std::chrono;
    // The month is chosen by the local day: 20:00 UTC on 31 January is already 1 February at
    // UTC+8, so the grid covers February.
    auto today = floor<days>(system_clock::now() + hours(8));
    year_month_day ymd{today};
    auto first = sys_days{ymd.year() / ymd.month() / 1};
    // The last day follows the real length of the month, so February 2024 ends on the 29th.
    auto last = sys_days{year_month_day_last{ymd.year(), month_day_last{ymd.month()}}};
    auto text = [](sys_days d) {
        year_month_day v{d};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(v.year()), static_cast<unsigned>(v.month()),
                      static_cast<unsigned>(v.day()));
        return std::string(buf);
    };
    return {text(first), text(last)};
}

}  // namespace

std::string measure_roster_grids(const Options& o, const std::string& small_token, Report& report) {
    const auto [from, to] = local_month();
    const std::vector<std::string> headers{"Authorization: Bearer " + small_token};
    std::vector<Round> rounds;
    std::size_t bytes = 0;
    PeakSampler memory(o.server_pid);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    // The grid pages at most 500 employees: a grid of the whole organisation is its pages in turn, as
    // many as the first page's total_pages says.
    std::size_t employees_seen = 0;
    long long pages_seen = 0;
    for (int r = 0; r < o.rounds; ++r) {
        // The vectors get their full size before the threads start, and thread i touches just
        // element i, so the callers need no lock. Resizing one while they run would move the
        // elements under them.
        std::vector<double> ms(kConcurrentGrids, 0.0);
        std::vector<std::string> failures(kConcurrentGrids);
        std::vector<std::size_t> seen(kConcurrentGrids, 0), largest(kConcurrentGrids, 0);
        std::vector<long long> page_count(kConcurrentGrids, 0);
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> callers;
        for (int i = 0; i < kConcurrentGrids; ++i)
            callers.emplace_back([&, i] {
                // One page is assumed until the first answer gives total_pages; with 1,000
                // employees and pages of 500 the loop then runs twice.
                long long pages = 1;
                for (long long page = 1; page <= pages; ++page) {
                    HttpCall call = http_call("GET",
                                              o.server + "/api/ta/schedules?from=" + from + "&to=" + to +
                                                  "&page_size=" + std::to_string(kPageSize) +
                                                  "&page=" + std::to_string(page),
                                              headers);
                    if (call.status != 200) {
                        failures[i] = "roster grid page " + std::to_string(page) + " answered " +
                                      std::to_string(call.status) + ": " + call.body.substr(0, 300);
                        return;
                    }
                    // A grid's time is the sum of its page times, since its pages are read one
                    // after another.
                    ms[i] += call.ms;
                    largest[i] = std::max(largest[i], call.body.size());
                    auto parsed = nlohmann::json::parse(call.body, nullptr, false);
                    if (parsed.is_discarded() || !parsed.contains("employees") || !parsed.contains("total_pages")) {
                        failures[i] = "roster grid page " + std::to_string(page) + " is no grid";
                        return;
                    }
                    seen[i] += parsed["employees"].size();
                    if (page == 1) pages = parsed["total_pages"].get<long long>();
                    ++page_count[i];
                }
            });
        for (auto& t : callers) t.join();
        double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        for (int i = 0; i < kConcurrentGrids; ++i) {
            // Failures are looked at after the join, because returning while a thread is still
            // joinable would terminate the program.
            if (!failures[i].empty()) return failures[i];
            bytes = std::max(bytes, largest[i]);
            employees_seen = std::max(employees_seen, seen[i]);
            pages_seen = std::max(pages_seen, page_count[i]);
        }
        // Twenty grids in a wall time of 4,000 ms make a rate of 5 per second. With twenty samples
        // the 99th percentile is the slowest grid and the 50th the tenth fastest.
        rounds.push_back(round_of(ms, kConcurrentGrids / (wall_ms / 1000.0)));
    }
    Summary s = summarise(std::move(rounds));
    Measure m{"roster.grids", std::to_string(kConcurrentGrids) + " concurrent roster grids, " +
                                  std::to_string(o.small_employees) + " employees over a month",
              "ms", s.median.p50_ms};
    m.p50_ms = s.median.p50_ms;
    m.p99_ms = s.median.p99_ms;
    for (const auto& r : s.rounds) m.rounds.push_back(r.p50_ms);
    m.extra["grids_per_second"] = s.median.rate;
    m.extra["concurrent_grids"] = kConcurrentGrids;
    m.extra["employees_per_grid"] = employees_seen;
    m.extra["pages_per_grid"] = pages_seen;
    m.extra["page_size"] = kPageSize;
    m.extra["window"] = from + ".." + to;
    m.extra["largest_page_bytes"] = bytes;
    m.extra["server_pool"] = o.pool_max;
    // The count passed is the grids of all rounds, 100 for 5 rounds, because the watch has run
    // since before the first.
    cpu.add_facts(m.extra, static_cast<long long>(o.rounds) * kConcurrentGrids, "grid");
    report.add_figure({std::move(m)});
    report.add_figure({Measure{"memory.roster", "tessaro peak memory, concurrent roster grids", "MiB",
                               static_cast<double>(memory.peak_kib()) / 1024.0},
                       "memory.idle"});
    return "";
}

}  // namespace tessaro::bench
