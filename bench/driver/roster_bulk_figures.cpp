/*
 * Times two bulk writes of the server's roster over HTTP, a batch fill and then a row import, and
 * adds their medians and the server's peak memory to the report. The employees are read from the
 * database once; the batch takes their ids and the import their numbers. Each load runs o.rounds
 * times on dates of its own, and an answer is checked before its time is kept. One memory sampler
 * spans both loads. The first failure returns its text before a figure is added.
 */
#include "driver/roster_bulk_figures.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/http_calls.hpp"
#include "driver/memory.hpp"
#include "driver/stats.hpp"

namespace tessaro::bench {

namespace {

constexpr int kBatchEmployees = 5000;
constexpr int kBatchDays = 63;
constexpr int kImportDays = 6;

// The coalesce turns a missing user_num into an empty text, so the second column can be read as a
// string. Ordering by id makes the limit pick the same employees as long as the table stays the
// same.
constexpr std::string_view kSelectEmployees = R"sql(
SELECT id, coalesce(user_num, '') FROM vorn_common.think_admin
WHERE org_num = $1::int4 AND is_delete = 0 AND username LIKE 'e%'
ORDER BY id
LIMIT $2::int4
)sql";

std::string ymd(std::chrono::sys_days d) {
    std::chrono::year_month_day v{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(v.year()), static_cast<unsigned>(v.month()),
                  static_cast<unsigned>(v.day()));
    return buf;
}

}  // namespace

std::string measure_roster_bulk(const Options& o, const db::DbPool& pool, const std::string& large_token,
                                Report& report) {
    auto employees = pool.query<std::int32_t, std::string>(kSelectEmployees, o.large_org, kBatchEmployees);
    if (!employees) return "roster bulk: cannot read the employees: " + employees.error().message;
    if (employees->size() < static_cast<std::size_t>(kBatchEmployees))
        return "roster bulk: the large organisation has fewer than 5000 employees";
    std::vector<std::int32_t> ids;
    for (const auto& [id, number] : *employees) ids.push_back(id);

    using namespace std::chrono;
    // Adding 8 hours before flooring gives the calendar day at UTC+8: 17:00 UTC on 1 March counts
    // as 2 March.
    const sys_days first = floor<days>(system_clock::now() + hours(8)) + days(400);
    const std::vector<std::string> headers{"Authorization: Bearer " + large_token, "Content-Type: application/json"};
    PeakSampler memory(o.server_pid);

    std::vector<double> batch_ms;
    std::size_t cells = 0;
    for (int r = 0; r < o.rounds; ++r) {
        nlohmann::json body{{"mode", "daily"},
                            {"from", ymd(first)},
                            {"to", ymd(first + days(kBatchDays - 1))},
                            {"user_ids", ids},
                            {"is_rest_day", r % 2 == 1},
                            {"skip_holidays", false}};
        HttpCall call = http_call("POST", o.server + "/api/ta/schedules/batch", headers, body.dump());
        if (call.status != 200) return "roster batch answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
        // Parsing without exceptions yields a discarded value for a broken answer; that is no
        // object, so cells becomes 0 and the check below ends the run.
        auto answer = nlohmann::json::parse(call.body, nullptr, false);
        cells = answer.is_object() ? answer.value("updated", 0u) : 0;
        if (cells != static_cast<std::size_t>(kBatchEmployees * kBatchDays))
            return "roster batch wrote " + std::to_string(cells) + " cells: " + call.body.substr(0, 300);
        batch_ms.push_back(call.ms);
    }

    nlohmann::json rows = nlohmann::json::array();
    // The batch ends at first + 62 and the import starts at first + 70, which leaves seven days
    // between the two windows.
    const sys_days import_first = first + days(kBatchDays + 7);
    std::vector<std::string> dates;
    for (int d = 0; d < kImportDays; ++d) dates.push_back(ymd(import_first + days(d)));
    // Rows go in employee by employee with the days in order, because the rounds below find a row
    // by e * kImportDays + d: employee 2 on day 3 is row 15.
    for (const auto& [id, number] : *employees)
        for (int d = 0; d < kImportDays; ++d) rows.push_back({{"employee_key", number}, {"work_date", dates[d]}});
    std::vector<double> import_ms;
    std::size_t applied = 0, request_bytes = 0;
    for (int r = 0; r < o.rounds; ++r) {
        // Time ranges and rest days swap places from round to round, so that every round writes every cell.
        for (std::size_t e = 0; e < employees->size(); ++e)
            for (int d = 0; d < kImportDays; ++d)
                rows[e * kImportDays + d]["shift_key"] = (r + d) % 2 == 0 ? "09:00-18:00" : "休";
        const std::string body = nlohmann::json{{"rows", rows}}.dump();
        request_bytes = body.size();
        HttpCall call = http_call("POST", o.server + "/api/ta/schedules/import", headers, body);
        if (call.status != 200)
            return "roster import answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
        auto answer = nlohmann::json::parse(call.body, nullptr, false);
        // An answer without error_count counts as one error, so only an explicit 0 passes.
        if (!answer.is_object() || answer.value("error_count", 1) != 0)
            return "roster import rejected rows: " + call.body.substr(0, 300);
        applied = answer.value("applied_cells", 0u);
        import_ms.push_back(call.ms);
    }
    const std::size_t peak = memory.peak_kib();

    Measure batch{"roster.batch", "roster batch fill, 5000 employees by 63 days", "ms", median(batch_ms)};
    batch.rounds = batch_ms;
    batch.extra["cells"] = cells;
    // With 315,000 cells and a median of 2,000 ms this gives 157,500 cells per second.
    batch.extra["cells_per_second"] = cells / (median(batch_ms) / 1000.0);
    report.add_figure({std::move(batch)});
    Measure import{"roster.import", "roster import, 30000 rows", "ms", median(import_ms)};
    import.rounds = import_ms;
    import.extra["applied_cells"] = applied;
    import.extra["request_bytes"] = request_bytes;
    report.add_figure({std::move(import)});
    report.add_figure({Measure{"memory.roster_bulk", "tessaro peak memory, roster batch and import", "MiB",
                               static_cast<double>(peak) / 1024.0},
                       "memory.idle"});
    return "";
}

}  // namespace tessaro::bench
