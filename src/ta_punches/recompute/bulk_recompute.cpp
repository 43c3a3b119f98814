/*
 * Recomputes the stored days of an organisation's employees within the request. The route turns
 * the input into a list of dates, then walks the employees page by page with an id cursor.
 * recompute_page shares a page among threads, and recompute_employee handles one person's dates in
 * a single transaction. The threads share only an index counter, a total and one failure flag per
 * employee. Failures are collected and reported in the answer, and they do not stop the run.
 */
#include "ta_punches/recompute/bulk_recompute.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/recompute/day_recompute.hpp"

namespace tessaro::ta {

namespace {

// Each page continues after the last id of the page before, so the order by id is required. An
// account whose disable column is null counts as 1 and is included; only 0 excludes it.
constexpr std::string_view kSelectEmployeePage = R"sql(
SELECT id FROM vorn_common.think_admin
WHERE org_num = $1::int4 AND is_delete = 0 AND COALESCE(disable, 1) <> 0 AND id > $2::int4
ORDER BY id
LIMIT 500
)sql";

constexpr ApiError kFromAfterTo{400, "起始日期不能晚于截止日期"};
constexpr ApiError kSpanTooLong{400, "单次批量重算跨度不能超过 62 天"};
constexpr std::int64_t kMaxSpanDays = 62;
constexpr std::size_t kMaxListedFailures = 100;
// Each recompute mostly waits for its statements, so the work goes as fast as workers run side by
// side: a fifth of the pool (8 of the default 40), which leaves the rest to other requests.
std::size_t worker_count(const db::DbPool& pool) {
    // The bounds hold for small and large pools: 5 connections give 1, raised to 2, and 100 give
    // 20, lowered to 16.
    return std::clamp<std::size_t>(pool.options().limits.max_connections / 5, 2, 16);
}

std::optional<std::int64_t> day_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parse_work_date(text::trim(*text));
}

struct DayRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// from and to count only as a pair. If either gives no day, work_date is used, and without that,
// today. The result always has first <= last.
Result<DayRange> range_of(const RecomputeInput& in, std::int64_t today) {
    auto from = day_of(in.from);
    auto to = day_of(in.to);
    if (from && to) {
        if (*to < *from) return std::unexpected(kFromAfterTo);
        // The difference is compared, not the number of dates: day 100 to day 162 passes and
        // covers 63 dates, while day 163 is refused.
        if (*to - *from > kMaxSpanDays) return std::unexpected(kSpanTooLong);
        return DayRange{*from, *to};
    }
    if (auto one = day_of(in.work_date)) return DayRange{*one, *one};
    return DayRange{today, today};
}

struct PageOutcome {
    std::int64_t recomputed = 0;
    std::vector<std::int32_t> failed;  // ascending
};

constexpr std::string_view kFirstDay = "SAVEPOINT recompute_day";
// Releasing the previous savepoint first keeps them from nesting deeper with each date. This also
// works after a failed day, since ROLLBACK TO leaves the savepoint in place.
constexpr std::string_view kNextDay = "RELEASE SAVEPOINT recompute_day; SAVEPOINT recompute_day";
constexpr std::string_view kUndoDay = "ROLLBACK TO SAVEPOINT recompute_day";

struct EmployeeOutcome {
    std::int64_t recomputed = 0;
    bool failed = false;
};

// One employee's dates in one transaction, each behind a savepoint so that a failed day is undone
// alone; a day counts once the transaction commits. Each day's lock is held to the commit.
EmployeeOutcome recompute_employee(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                                   const std::vector<std::string>& dates) {
    EmployeeOutcome out;
    auto tx = pool.begin();
    if (!tx) return EmployeeOutcome{0, true};
    std::int64_t done = 0;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        if (!tx->exec_script(i == 0 ? kFirstDay : kNextDay)) return EmployeeOutcome{0, true};
        // The && keeps the recompute from running when the lock was not obtained.
        bool ok = lock_employee_day(*tx, org_num, user_id, dates[i]) &&
                  recompute_attendance_day_locked(*tx, org_num, user_id, dates[i]);
        if (ok) {
            ++done;
            continue;
        }
        out.failed = true;
        if (!tx->exec_script(kUndoDay)) return EmployeeOutcome{0, true};
    }
    // Nothing counts if the commit fails, as all days are lost with it. With three dates of which
    // the second fails, the result is 2 recomputed and failed set.
    if (!tx->commit()) return EmployeeOutcome{0, true};
    out.recomputed = done;
    return out;
}

// Every date of every employee of the page; each worker takes the next employee.
PageOutcome recompute_page(const db::DbPool& pool, std::int32_t org_num, const std::vector<std::int32_t>& ids,
                           const std::vector<std::string>& dates) {
    // next++ hands out each index once, so no employee is taken twice. The flags are char and not
    // bool because vector<bool> packs bits, and threads writing neighbouring flags would race.
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> recomputed{0};
    std::vector<char> failed(ids.size(), 0);
    auto work = [&] {
        for (std::size_t i = next++; i < ids.size(); i = next++) {
            EmployeeOutcome done = recompute_employee(pool, org_num, ids[i], dates);
            recomputed += done.recomputed;
            failed[i] = done.failed;
        }
    };
    {
        // The inner block ends by joining the jthreads, so the totals and flags are complete when
        // they are read below. The loop starts at 1 because the calling thread works too: 8
        // workers mean 7 threads plus this one.
        std::vector<std::jthread> workers;
        for (std::size_t w = 1; w < std::min(worker_count(pool), ids.size()); ++w) workers.emplace_back(work);
        work();
    }
    PageOutcome out{recomputed.load(), {}};
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (failed[i]) out.failed.push_back(ids[i]);
    return out;
}

}  // namespace

Result<http::Response> recompute_daily_records(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(RecomputeInput input, http::read_json<RecomputeInput>(req));
    if (who.readonly || (who.scope != 2 && !who.has_rule(auth::kRuleSettings) && !who.has_rule(auth::kRuleReports)))
        return std::unexpected(auth::kNoPermission);

    TRY(DayRange range, range_of(input, local_day_of(unix_now())));
    std::vector<std::string> dates;
    // range_of never returns an empty range, so front() and back() below are valid.
    for (std::int64_t d = range.first; d <= range.last; ++d) dates.push_back(day_text(d));

    std::int64_t recomputed = 0;
    std::int64_t failed_count = 0;
    std::vector<std::int32_t> failed_ids;
    std::int32_t cursor = 0;
    for (;;) {
        // Employees are committed one by one, so if a later page cannot be read, the error is
        // returned while the finished pages stay written.
        TRY(std::vector<std::int32_t> page, pool.query<std::int32_t>(kSelectEmployeePage, who.org_num, cursor));
        if (page.empty()) break;
        cursor = page.back();
        PageOutcome done = recompute_page(pool, who.org_num, page, dates);
        recomputed += done.recomputed;
        // Counts every failed employee, while the id list stops at 100, so the count can exceed
        // the length of the list.
        failed_count += static_cast<std::int64_t>(done.failed.size());
        for (std::int32_t id : done.failed)
            if (failed_ids.size() < kMaxListedFailures) failed_ids.push_back(id);
    }

    records::write_audit(pool, who.org_num, who.user_id, "ta.daily.recompute", recomputed);
    return json_response(Json{{"failed_count", failed_count},
                              {"failed_user_ids", failed_ids},
                              {"from", dates.front()},
                              {"ok", failed_count == 0},
                              {"recomputed", recomputed},
                              {"to", dates.back()},
                              {"work_date", dates.back()}});
}

}  // namespace tessaro::ta
