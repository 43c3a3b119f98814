/*
 * Measures the period summary of the large organisation as JSON, as CSV and with four requests at
 * once. Day results are first seeded page by page and the table analysed, and the server's
 * resident memory is read before the first summary as a baseline. Each load then runs with a
 * memory sampler of its own and comes back as a Timed, whose error is checked before the next load
 * starts. Figures are added after all three loads have succeeded, so a failed run adds none.
 */
#include "driver/summary_figures.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/http_calls.hpp"
#include "driver/memory.hpp"
#include "driver/stats.hpp"

namespace tessaro::bench {

namespace {

constexpr int kEmployeesWithResults = 5000;
constexpr int kDays = 366;
// Ten pages of 500 cover the 5,000 employees. The total has to remain a multiple of the page, or
// the last page would seed employees beyond it.
constexpr int kSeedPage = 500;
constexpr int kConcurrent = 4;

// One page of employees (by id, after `offset`) gets a stored result on every day of the range: mostly
// normal days, with late arrivals, absences, leave and rest-day work mixed in, a third signed back.
constexpr std::string_view kSeedResults = R"sql(
INSERT INTO attendance_native.daily_records
    (org_num, user_id, work_date, status, work_minutes, late_minutes, overtime_minutes, away_count, away_minutes,
     signback_status)
SELECT $1::int4, e.id, to_char(d, 'YYYY-MM-DD'),
       CASE (e.k + g.n) % 20 WHEN 0 THEN 'late' WHEN 1 THEN 'absent' WHEN 2 THEN 'leave' WHEN 3 THEN 'missing_punch'
                             WHEN 4 THEN 'early_leave' ELSE 'normal' END,
       CASE (e.k + g.n) % 20 WHEN 1 THEN 0 WHEN 2 THEN 0 ELSE 480 END,
       CASE (e.k + g.n) % 20 WHEN 0 THEN 12 ELSE 0 END,
       CASE (e.k + g.n) % 7 WHEN 0 THEN 60 ELSE 0 END,
       (e.k + g.n) % 3, ((e.k + g.n) % 3) * 9,
       CASE (e.k + g.n) % 3 WHEN 0 THEN 'confirmed' ELSE 'pending' END
FROM (SELECT id, row_number() OVER (ORDER BY id) AS k FROM vorn_common.think_admin
      WHERE org_num = $1::int4 AND username LIKE 'e%' ORDER BY id OFFSET $4::int8 LIMIT $5::int8) e
CROSS JOIN LATERAL (SELECT d::date AS d, row_number() OVER () AS n
                    FROM generate_series($2::date, $3::date, interval '1 day') d) g
ON CONFLICT (org_num, user_id, work_date) DO NOTHING
)sql";

// The 366 days before today, so that today's boards and recompute meet none of the seeded results.
constexpr std::string_view kRange = R"sql(
SELECT to_char((now() AT TIME ZONE 'Asia/Shanghai')::date - $1::int4, 'YYYY-MM-DD'),
       to_char((now() AT TIME ZONE 'Asia/Shanghai')::date - 1, 'YYYY-MM-DD')
)sql";

// What one load measured, with one time per round. An empty error means success, so callers test
// it before they use the rest.
struct Timed {
    std::vector<double> ms;
    std::size_t bytes = 0;
    std::size_t peak_kib = 0;
    std::string error;
};

// Sends the same GET once per round and stops at the first answer other than 200. The sampler is
// created here, so the peak covers the time of this load alone.
Timed one_at_a_time(const Options& o, const std::string& url, const std::string& token) {
    Timed t;
    PeakSampler peak(o.server_pid);
    // At least three rounds run even when the options ask for fewer.
    for (int round = 0; round < std::max(o.rounds, 3); ++round) {
        auto call = http_call("GET", url, {"Authorization: Bearer " + token});
        if (call.status != 200) {
            t.error = "the summary answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
            return t;
        }
        t.ms.push_back(call.ms);
        t.bytes = call.body.size();
    }
    t.peak_kib = peak.peak_kib();
    return t;
}

// Starts kConcurrent requests per round and keeps the slowest one's time as the round's: callers
// at 700, 800, 850 and 900 ms give 900. A failed request doesn't stop the remaining rounds; the
// error is returned with the result after the last one.
Timed side_by_side(const Options& o, const std::string& url, const std::string& token) {
    Timed t;
    PeakSampler peak(o.server_pid);
    std::mutex m;
    for (int round = 0; round < std::max(o.rounds, 3); ++round) {
        std::vector<std::thread> callers;
        std::vector<double> ms;
        for (int c = 0; c < kConcurrent; ++c)
            callers.emplace_back([&] {
                auto call = http_call("GET", url, {"Authorization: Bearer " + token});
                // The lock is taken after the request has returned; held around it, the requests
                // would run one at a time.
                std::lock_guard lock(m);
                if (call.status != 200 && t.error.empty())
                    t.error = "the summary answered " + std::to_string(call.status);
                // The time is stored on failure too, so max_element below doesn't meet an empty
                // range.
                ms.push_back(call.ms);
            });
        for (auto& c : callers) c.join();
        t.ms.push_back(*std::max_element(ms.begin(), ms.end()));
    }
    t.peak_kib = peak.peak_kib();
    return t;
}

Measure time_measure(std::string key, std::string label, const Timed& t) {
    Measure m{std::move(key), std::move(label), "ms", median(t.ms)};
    m.rounds = t.ms;
    m.extra["answer_bytes"] = t.bytes;
    return m;
}

// The peak, with the resident memory before the first summary beside it.
Measure memory_of(std::string key, std::string label, std::size_t kib, std::size_t before_kib) {
    Measure m{std::move(key), std::move(label), "MiB", static_cast<double>(kib) / 1024.0};
    m.extra["before_mib"] = static_cast<double>(before_kib) / 1024.0;
    return m;
}

}  // namespace

std::string measure_period_summary(const Options& o, const db::DbPool& pool, const std::string& large_token,
                                   Report& report) {
    // The database works out the dates at Shanghai time: a run on 2 January 2025 covers 2 January
    // 2024 to 1 January 2025.
    auto range = pool.query_one<std::string, std::string>(kRange, kDays);
    if (!range) return "summary range: " + range.error().message;
    const auto& [from, to] = *range;
    for (int offset = 0; offset < kEmployeesWithResults; offset += kSeedPage) {
        // A page writes up to 500 * 366 = 183,000 rows. Row numbers are given before the offset
        // applies, so the second page starts at k = 501 and the mix of statuses carries on across
        // pages. Days that already have a result are left as they are.
        auto seeded = pool.exec(kSeedResults, o.large_org, from, to, offset, kSeedPage);
        if (!seeded) return "seeding the day results: " + seeded.error().message;
    }
    // Up to 1,830,000 rows are new here; without fresh planner statistics the summaries could be
    // planned for the old table size.
    if (auto a = pool.exec("ANALYZE attendance_native.daily_records"); !a) return "analyze: " + a.error().message;

    const std::size_t before_kib = resident_kib(o.server_pid);
    const std::string query = "?from=" + from + "&to=" + to;
    const std::string what = std::to_string(o.large_employees) + " employees (" +
                             std::to_string(kEmployeesWithResults) + " with results), " + std::to_string(kDays) +
                             " days";
    Timed json = one_at_a_time(o, o.server + "/api/ta/reports/summary" + query, large_token);
    if (!json.error.empty()) return json.error;
    Timed csv = one_at_a_time(o, o.server + "/api/ta/reports/export" + query, large_token);
    if (!csv.error.empty()) return csv.error;
    Timed together = side_by_side(o, o.server + "/api/ta/reports/summary" + query, large_token);
    if (!together.error.empty()) return together.error;

    report.add_figure({time_measure("summary.json", "period summary, " + what, json)});
    report.add_figure({time_measure("summary.csv", "period summary CSV, " + what, csv)});
    report.add_figure({time_measure("summary.concurrent",
                                    "period summary, " + std::to_string(kConcurrent) + " side by side", together)});
    report.add_figure({memory_of("memory.summary", "tessaro peak memory, period summary", json.peak_kib,
                                 before_kib),
                       "memory.idle"});
    report.add_figure({memory_of("memory.summary_csv", "tessaro peak memory, period summary CSV", csv.peak_kib,
                                 before_kib),
                       "memory.idle"});
    report.add_figure({memory_of("memory.summary_concurrent",
                                 "tessaro peak memory, " + std::to_string(kConcurrent) + " summaries side by side",
                                 together.peak_kib, before_kib),
                       "memory.idle"});
    return "";
}

}  // namespace tessaro::bench
