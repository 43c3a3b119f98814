/*
 * Builds the requests report: one summary row per employee, overall totals, and a detail entry per
 * request. A single pass over the rows, newest first, fills all three, so they always describe the
 * same set of at most 1000 requests. Approved requests add hours or counts, pending ones are only
 * counted, and other statuses appear in the details alone. The summary is sorted once the pass is
 * over, because the index used during it holds row positions.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/text.hpp"
#include "ta_punches/hours.hpp"
#include "ta_punches/reports/detail_reports.hpp"

namespace tessaro::ta {

namespace {

// The newest 1000 requests that touch the range, whatever their status or their employee's account.
constexpr std::string_view kSelectRequests = R"sql(
SELECT r.id, r.user_id, a.username, coalesce(nullif(btrim(coalesce(a.real_name, '')), ''), a.username),
       coalesce(a.user_num, ''), coalesce(d.name, '未分配部门'), r.request_type, r.sub_type, r.work_date,
       to_char(r.end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD'), r.duration_hours::text, r.status,
       r.external_source, r.reason, (r.reviewer_id IS NOT NULL AND r.reviewer_id = r.user_id)
FROM attendance_native.requests r
JOIN vorn_common.think_admin a ON a.id = r.user_id AND a.org_num = r.org_num
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE r.org_num = $1::int4 AND r.work_date <= $3::text
  AND to_char(r.end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD') >= $2::text
  AND ($4::int4 IS NULL OR r.user_id = $4::int4)
  AND ($5::int4[] IS NULL OR a.department_id = ANY ($5::int4[]))
ORDER BY r.work_date DESC, r.id DESC
LIMIT 1000
)sql";

// Byte order of UTF-8, a prefix first.
bool text_before(const std::string& a, const std::string& b) { return a < b; }

}  // namespace

Json requests_summary_row_json(const RequestsSummaryRow& row) {
    Json subtypes = Json::object();
    // JSON has no form for NaN or infinity, so such a sum is written as null. Subtype hours bypass
    // hours_one_decimal, so they can show more digits than leave_hours.
    for (const auto& [label, hours] : row.leave_subtypes) subtypes[label] = std::isfinite(hours) ? Json(hours) : Json(nullptr);
    return Json{{"department_name", row.department_name},
                {"employee_no", row.employee_no},
                {"field_hours", hours_one_decimal(row.field_hours)},
                {"leave_hours", hours_one_decimal(row.leave_hours)},
                {"leave_subtypes", std::move(subtypes)},
                {"makeup_count", row.makeup_count},
                {"overtime_hours", hours_one_decimal(row.overtime_hours)},
                {"pending_count", row.pending_count},
                {"trip_hours", hours_one_decimal(row.trip_hours)},
                {"user_id", row.user_id},
                {"user_name", row.user_name},
                {"username", row.username}};
}

Result<Json> get_requests_summary_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                              const ReportViewQuery& query, const Clock& clock) {
    TRY(ReportRange range, parse_report_range(pool, who, query, 366, clock));
    // These resolved dates feed the query and are echoed in the answer, so a caller who sent none
    // sees which defaults applied.
    const std::string from = format_ymd(range.from), to = format_ymd(range.to);
    TRY(auto rows, (pool.query<std::int64_t, std::int32_t, std::string, std::string, std::string, std::string,
                               std::string, std::string, std::string, std::string, std::string, std::string,
                               std::string, std::string, bool>(kSelectRequests, who.org_num, from, to,
                                                               range.only_user_id, range.department_ids)));
    std::vector<RequestsSummaryRow> summary;
    // Maps a user id to a position in `summary` rather than a pointer, since growing the vector
    // may move its rows.
    std::unordered_map<std::int32_t, std::size_t> index;
    double leave = 0, overtime = 0, trip_field = 0;
    std::int64_t makeups = 0;
    Json details = Json::array();
    for (auto& [id, user_id, username, user_name, number, department, type, sub_type, work_date, end_date,
                hours_text, status, source, reason, self_approved] : rows) {
        // summary.size() is taken before the push, so it is the position the new row will get: the
        // third employee seen gets 2. The row is created whatever the request's status, so an
        // employee with only rejected requests is still listed, with zeros.
        auto [at, fresh] = index.try_emplace(user_id, summary.size());
        if (fresh) {
            RequestsSummaryRow row;
            row.user_id = user_id;
            row.username = username;
            row.user_name = user_name;
            row.employee_no = number;
            row.department_name = department;
            summary.push_back(std::move(row));
        }
        // Taken only after the possible push_back, which could otherwise leave the reference
        // dangling.
        RequestsSummaryRow& acc = summary[at->second];
        // The stored single-precision value, widened exactly.
        const double hours = static_cast<double>(std::strtof(hours_text.c_str(), nullptr));
        // Hours count in full even when the request reaches outside the range: one from 2024-04-30
        // to 2024-05-02 adds its whole duration to a May report. For one employee, approved leave
        // of 4, an approved trip of 8 and pending leave of 2 give leave_hours 4, trip_hours 8 and
        // pending_count 1. An approved request of another type adds nothing.
        if (status == "approved") {
            if (type == "leave") {
                acc.leave_hours += hours;
                leave += hours;
                // Trimming merges labels that differ only in outer whitespace, and blank ones
                // share a single fallback label. The list keeps the order in which labels first
                // appear.
                std::string label = text::trimmed(sub_type);
                if (label.empty()) label = "其他请假";
                auto it = std::find_if(acc.leave_subtypes.begin(), acc.leave_subtypes.end(),
                                       [&](const auto& p) { return p.first == label; });
                if (it == acc.leave_subtypes.end()) acc.leave_subtypes.emplace_back(label, hours);
                else it->second += hours;
            } else if (type == "trip") {
                acc.trip_hours += hours;
                // Trips and field work stay apart per employee but share one overall total.
                trip_field += hours;
            } else if (type == "field") {
                acc.field_hours += hours;
                trip_field += hours;
            } else if (type == "overtime") {
                acc.overtime_hours += hours;
                overtime += hours;
            } else if (type == "makeup") {
                ++acc.makeup_count;
                ++makeups;
            }
        } else if (status == "pending") {
            ++acc.pending_count;
        }
        // Appended for every status, in query order. The strings are copied, not moved.
        details.push_back(Json{{"id", id},
                               {"user_id", user_id},
                               {"username", username},
                               {"user_name", user_name},
                               {"employee_no", number},
                               {"department_name", department},
                               {"request_type", type},
                               {"sub_type", sub_type},
                               {"work_date", work_date},
                               {"end_date", end_date},
                               {"duration_hours", hours_one_decimal(hours)},
                               {"status", status},
                               {"external_source", source},
                               {"reason", reason},
                               {"self_approved", self_approved}});
    }
    // Names compare by bytes, so the placeholder for employees without a department sorts among
    // the others instead of last. Rows equal in both names keep their order of first appearance,
    // the employee with the newest request first.
    std::stable_sort(summary.begin(), summary.end(), [](const RequestsSummaryRow& a, const RequestsSummaryRow& b) {
        if (a.department_name != b.department_name) return text_before(a.department_name, b.department_name);
        return text_before(a.user_name, b.user_name);
    });
    Json summary_json = Json::array();
    for (const RequestsSummaryRow& row : summary) summary_json.push_back(requests_summary_row_json(row));
    // total_requests counts the rows read, so it stops at 1000 and includes every status. The hour
    // totals were summed as stored and pass through hours_one_decimal only here, so they can
    // differ slightly from adding up the displayed rows.
    return Json{{"from", from},
                {"to", to},
                {"overview", Json{{"total_requests", rows.size()},
                                  {"approved_leave_hours", hours_one_decimal(leave)},
                                  {"approved_overtime_hours", hours_one_decimal(overtime)},
                                  {"approved_trip_field_hours", hours_one_decimal(trip_field)},
                                  {"approved_makeup_count", makeups}}},
                {"summary", std::move(summary_json)},
                {"details", std::move(details)}};
}

}  // namespace tessaro::ta
