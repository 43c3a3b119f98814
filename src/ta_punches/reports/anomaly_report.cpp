/*
 * Finds the employee-days that need attention and lists them newest first with a count per kind.
 * It walks employees and dates rather than stored rows, because a working day without a record is
 * itself an anomaly. Results, holidays, roster and groups are read up front; each day is then
 * resolved as rest or working, paired with its record if there is one, and classified by kind_of.
 */
#include <algorithm>
#include <unordered_map>

#include "core/text.hpp"
#include "ta_punches/reports/detail_reports.hpp"
#include "ta_punches/reports/report_reads.hpp"

namespace tessaro::ta {

namespace {

// A null $4 selects the whole organisation. Clock times are formatted as Shanghai local time, and
// a missing punch time becomes an empty string. The last column is true only while an invalidated
// sign-back is pending, so it turns false once the status moves on, even though the invalidation
// time stays.
constexpr std::string_view kSelectResults = R"sql(
SELECT user_id, work_date, status, shift_name,
       coalesce(to_char(first_in_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       coalesce(to_char(last_out_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       late_minutes, early_leave_minutes, signback_status,
       (signback_invalidated_at IS NOT NULL AND signback_status = 'pending')
FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
  AND ($4::int4 IS NULL OR user_id = $4::int4)
)sql";

struct StoredResult {
    std::string status, shift_name, first_in, last_out;
    std::int32_t late = 0, early = 0;
    std::string signback;
    bool voided = false;
};

struct AnomalyKind {
    std::string kind, summary;
};

// The first match wins, so a day has at most one kind. Attendance statuses come before the
// sign-back checks: a late day whose sign-back is disputed is listed as "late" only.
std::optional<AnomalyKind> kind_of(const StoredResult* r, bool rest) {
    // The rest flag matters only when there is no record: a rest day is then in order and a
    // working day is "uncomputed". A stored result is judged by its status even on a rest day.
    if (!r) {
        if (rest) return std::nullopt;
        return AnomalyKind{"uncomputed", "应勤工作日尚未生成日结"};
    }
    const std::string& s = r->status;
    if (s == "late") return AnomalyKind{"late", "迟到 " + std::to_string(r->late) + " 分钟"};
    if (s == "absent") return AnomalyKind{"absent", "当日未打卡（旷工）"};
    if (s == "early_leave") return AnomalyKind{"early_leave", "早退 " + std::to_string(r->early) + " 分钟"};
    if (s == "missing_punch") return AnomalyKind{"missing_punch", "缺少上班或下班打卡"};
    if (s == "late_and_early")
        return AnomalyKind{"late_and_early",
                           "迟到 " + std::to_string(r->late) + "m 且早退 " + std::to_string(r->early) + "m"};
    if (r->signback == "disputed") return AnomalyKind{"disputed", "员工提交回签异议待核实"};
    if (r->voided) return AnomalyKind{"resign_needed", "核算结果变更，原回签已作废待重签"};
    return std::nullopt;
}

}  // namespace

Result<Json> get_anomaly_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                     const ReportViewQuery& query, const Clock& clock) {
    TRY(ReportRange range, parse_report_range(pool, who, query, 62, clock));
    const LocalDate today = today_local_date(clock);
    // Days after today are not examined, since a missing record there says nothing yet. A range of
    // 1 to 31 May viewed on 10 May is walked up to 10 May, while the reply still names 31 May as
    // its end.
    const LocalDate last = std::min(today, range.to);
    const std::string from = format_ymd(range.from), to = format_ymd(range.to), last_text = format_ymd(last);
    // An absent or blank kind and "all" end as an empty filter, which lets each kind through. An
    // unknown kind is not rejected; it gives no items, while the counts are still filled.
    std::string filter;
    if (query.kind) filter = text::trimmed(*query.kind);
    if (filter == "all") filter.clear();

    TRY(auto employees, read_report_employees(pool, who.org_num, from, to, range.only_user_id, range.department_ids,
                                              InactiveEmployees::LeftOut));
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::string,
                               std::int32_t, std::int32_t, std::string, bool>(kSelectResults, who.org_num, from, to,
                                                                              range.only_user_id)));
    // Holidays and roster are needed only up to the last day walked, unlike the results, which are
    // read for the full range.
    TRY(HolidayRows holidays, read_holidays(pool, who.org_num, from, last_text));
    TRY(ScheduleRestMap roster, read_roster_rest(pool, who.org_num, from, last_text));
    TRY(auto groups, read_report_groups(pool, who.org_num));

    // Keyed by employee and date, the same pair that identifies a day record within an
    // organisation, so each lookup below finds the one record or none.
    std::unordered_map<EmployeeDateKey, StoredResult, EmployeeDateHash> results;
    results.reserve(rows.size());
    for (auto& [user, date, status, shift, first_in, last_out, late, early, signback, voided] : rows)
        results.emplace(EmployeeDateKey{user, std::move(date)},
                        StoredResult{std::move(status), std::move(shift), std::move(first_in), std::move(last_out),
                                     late, early, std::move(signback), voided});

    const auto days = list_report_days(range.from, last);
    Json counts = Json::object();
    struct Row {
        std::string date, user_name;
        Json json;
    };
    std::vector<Row> out;
    for (const ReportEmployee& e : employees) {
        const ReportGroup* group = select_report_group(groups, e.user_id, e.department_id);
        for (const ReportDay& d : days) {
            const bool rest = resolve_rest_day(e.user_id, d.date, d.weekday, roster, holidays.kinds, group);
            auto it = results.find(EmployeeDateKey{e.user_id, d.date});
            const StoredResult* r = it == results.end() ? nullptr : &it->second;
            auto kind = kind_of(r, rest);
            if (!kind) continue;
            // Counted before the filter is applied, so the counts describe the whole range. With 3
            // late and 2 absent days and the filter "late", total is 3 and counts still holds both
            // numbers.
            counts[kind->kind] = counts.value(kind->kind, 0) + 1;
            if (!filter.empty() && filter != kind->kind) continue;
            out.push_back(Row{d.date, e.user_name,
                              Json{{"user_id", e.user_id},
                                   {"username", e.username},
                                   {"user_name", e.user_name},
                                   {"employee_no", e.employee_no},
                                   {"department_name", e.department_name},
                                   {"work_date", d.date},
                                   {"kind", kind->kind},
                                   {"shift_name", r ? r->shift_name : ""},
                                   {"first_in", r ? r->first_in : ""},
                                   {"last_out", r ? r->last_out : ""},
                                   {"late_minutes", r ? r->late : 0},
                                   {"early_leave_minutes", r ? r->early : 0},
                                   {"signback_status", r ? r->signback : "uncomputed"},
                                   {"summary", kind->summary}}});
        }
    }
    // Newest date first, then by name. Being stable, the sort leaves people with the same name in
    // the order in which the employees were read.
    std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
        if (a.date != b.date) return a.date > b.date;
        return a.user_name < b.user_name;
    });
    Json items = Json::array();
    for (Row& r : out) items.push_back(std::move(r.json));
    // Braced initialisers are evaluated from left to right, so total reads the size before items
    // is moved from. Keep it ahead of the items entry.
    return Json{{"from", from}, {"to", to}, {"total", items.size()}, {"counts", std::move(counts)},
                {"items", std::move(items)}};
}

}  // namespace tessaro::ta
