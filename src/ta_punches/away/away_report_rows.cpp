/*
 * Turns stored events into the report object using values alone; even the present moment arrives
 * in the frame. assemble_away_report walks the events once: measure_away_event takes a returned
 * event's stored figures or sends an open one through measure_open_event, then judges it, after
 * which the event is filtered and added to the totals. The ongoing list is filled before the
 * filter, so it can hold events that the events list leaves out. Totals are summed in seconds and
 * cut to minutes only at the end.
 */
#include "ta_punches/away/away_report_rows.hpp"

#include <algorithm>
#include <map>

#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

// 09:00, for an event whose day has no shift. The start only helps decide whether an open event is
// live; it does not change the measured time.
constexpr std::int32_t kDefaultShiftStartMinute = 540;

// C++ division cuts toward zero, so the quotient is lowered by one when there is a remainder and
// the signs differ: -90 by 60 gives -2, not -1. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

// Clamped before the cast, so a huge span ends at the limit of the type instead of wrapping.
std::int32_t whole_minutes(std::int64_t seconds) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(floor_div(seconds, 60), INT32_MIN, INT32_MAX));
}

// An open event: up to now, or up to the shift's end once that has passed when away counts only
// during the shift; the lunch window does not count.
MeasuredAwayEvent measure_open_event(const AwayEventRead& e, const AwayReportFrame& f) {
    const AwayPolicy& p = f.policy;
    const std::int32_t start_minute = e.shift_start_minute.value_or(kDefaultShiftStartMinute);
    // The default end is organisation-wide and may pass 1440 like a stored one: a night shift
    // ending at 06:00 is 360 + 1440 = 1800, which is why the wide conversion is used below.
    const std::int64_t end_minute = e.shift_end_minute.value_or(f.default_shift_end_minute);
    const std::int64_t shift_start = local_minute_to_epoch(e.work_date, start_minute).value_or(e.out_at);
    const std::int64_t shift_end = local_minute_to_epoch_wide(e.work_date, end_minute).value_or(f.now);

    MeasuredAwayEvent m;
    std::int64_t end = f.now;
    // Once the shift is over the event stops growing and m.live stays false. With an end of 18:00,
    // an event open since 17:00 still measures 60 minutes at 20:00.
    if (p.only_during_shift && f.now >= shift_end) {
        end = shift_end;
    } else {
        m.live = e.work_date == f.today || f.now >= shift_start;
    }
    // Someone who went out after the shift's end would otherwise get a negative time; here the
    // event measures 0.
    end = std::max(end, e.out_at);
    std::int64_t seconds = end - e.out_at;
    // A window whose start is not before its end is ignored.
    if (p.exclude_lunch_break && p.lunch_start_minute < p.lunch_end_minute) {
        auto lunch_start = local_minute_to_epoch(e.work_date, p.lunch_start_minute);
        auto lunch_end = local_minute_to_epoch(e.work_date, p.lunch_end_minute);
        if (lunch_start && lunch_end) {
            // The shared part of the absence and the lunch window. Out at 11:30, now 14:00, lunch
            // 12:00 to 13:00: 13:00 minus 12:00 is 3600 seconds, so 9000 becomes 5400, or 90
            // minutes. Zero or less means they do not meet.
            std::int64_t overlap = std::min(end, *lunch_end) - std::max(*lunch_start, e.out_at);
            if (overlap > 0) seconds = std::max<std::int64_t>(seconds - overlap, 0);
        }
    }
    m.net_seconds = seconds;
    m.duration_minutes = whole_minutes(seconds);
    return m;
}

// Compares whole minutes and includes the limit: with a threshold of 30, 1799 seconds is 29
// minutes and passes, while 1800 is over. A threshold of 0 does not switch the check off; any
// positive time is then over.
bool over_threshold(std::int64_t net_seconds, std::int32_t threshold) {
    return threshold > 0 ? floor_div(net_seconds, 60) >= threshold : net_seconds > 0;
}

std::string local_time_or_empty(const std::optional<std::int64_t>& t) { return t ? format_local_time(*t) : ""; }

// Shared by the ongoing and events lists. The is_ongoing flag is separate from the status, because
// a live event may already be abnormal or exempted.
Json event_row(const AwayEventRead& e, const MeasuredAwayEvent& m) {
    return Json{{"id", e.id},
                {"user_id", e.user_id},
                {"username", e.username},
                {"user_name", e.user_name},
                {"employee_no", e.employee_no},
                {"department_name", e.department_name},
                {"work_date", e.work_date},
                {"out_time", format_local_time(e.out_at)},
                {"return_time", local_time_or_empty(e.return_at)},
                {"latest_out_time", local_time_or_empty(e.latest_out_at)},
                {"folded_out_count", e.folded_out_count},
                {"out_device_name", e.out_device_name},
                {"in_device_name", e.in_device_name},
                {"duration_minutes", m.duration_minutes},
                {"net_seconds", m.net_seconds},
                {"is_ongoing", m.live},
                {"status", m.status},
                {"is_abnormal", m.status == "abnormal"},
                {"exempt_reason", e.exempt_reason},
                {"notified_at", e.notified_at},
                {"daily_status", e.daily_status}};
}

// Built only from events that pass the filter. Exempted events count in away_count and
// max_single_minutes but add nothing to net_seconds.
struct EmployeeTotals {
    // Points into the caller's event vector, which must stay unchanged while the totals are in
    // use. With the newest event first, the employee's details come from their latest kept event.
    const AwayEventRead* first = nullptr;
    std::int64_t away_count = 0;
    std::int64_t abnormal_count = 0;
    std::int64_t exempted_count = 0;
    std::int64_t net_seconds = 0;
    std::int32_t max_single_minutes = 0;
};

std::int64_t minutes_toward_zero(std::int64_t seconds) { return seconds / 60; }

}  // namespace

MeasuredAwayEvent measure_away_event(const AwayEventRead& e, const AwayReportFrame& f) {
    MeasuredAwayEvent m;
    if (e.return_at) {
        m.duration_minutes = e.duration_minutes;
        // A stored net time of 0 or less falls back to the stored minutes: 25 minutes give 1500
        // seconds.
        m.net_seconds = e.net_seconds > 0 ? e.net_seconds : static_cast<std::int64_t>(e.duration_minutes) * 60;
    } else {
        m = measure_open_event(e, f);
    }
    // An exemption is tested first, so an exempted event is not abnormal however long it lasted.
    if (!e.exempt_reason.empty()) {
        m.status = "exempted";
    } else if (over_threshold(m.net_seconds, f.threshold)) {
        m.status = "abnormal";
    } else {
        m.status = m.live ? "ongoing" : "returned";
    }
    return m;
}

Json assemble_away_report(const AwayReportFrame& f, const AwayCoverage& coverage,
                          const std::vector<AwayEventRead>& events) {
    Json ongoing = Json::array();
    Json kept = Json::array();
    std::map<std::int32_t, EmployeeTotals> per_employee;
    std::int64_t total = 0, abnormal = 0, exempted = 0, net_sum = 0;

    for (const AwayEventRead& e : events) {
        const MeasuredAwayEvent m = measure_away_event(e, f);
        Json row = event_row(e, m);
        // Copied here because the row may be moved into kept below. Neither the minimum nor the
        // abnormal-only switch applies to this list.
        if (m.live) ongoing.push_back(row);
        // With a minimum of 0, an event of zero length is dropped unless it is live, so one that
        // has just begun still appears.
        const bool long_enough = f.min_minutes > 0 ? m.duration_minutes >= f.min_minutes : m.net_seconds > 0 || m.live;
        const bool is_abnormal = m.status == "abnormal";
        if (!long_enough || (f.only_abnormal && !is_abnormal)) continue;

        kept.push_back(std::move(row));
        const bool is_exempted = !e.exempt_reason.empty();
        ++total;
        if (is_abnormal) ++abnormal;
        if (is_exempted) ++exempted;
        else net_sum += m.net_seconds;

        EmployeeTotals& t = per_employee[e.user_id];
        if (!t.first) t.first = &e;
        ++t.away_count;
        if (is_abnormal) ++t.abnormal_count;
        if (is_exempted) ++t.exempted_count;
        else t.net_seconds += m.net_seconds;
        t.max_single_minutes = std::max(t.max_single_minutes, m.duration_minutes);
    }

    std::vector<Json> employees;
    employees.reserve(per_employee.size());
    for (const auto& [user_id, t] : per_employee)
        employees.push_back(Json{{"user_id", user_id},
                                 {"username", t.first->username},
                                 {"user_name", t.first->user_name},
                                 {"employee_no", t.first->employee_no},
                                 {"department_name", t.first->department_name},
                                 {"away_count", t.away_count},
                                 {"abnormal_count", t.abnormal_count},
                                 {"exempted_count", t.exempted_count},
                                 {"total_away_net_seconds", t.net_seconds},
                                 {"total_away_minutes", minutes_toward_zero(t.net_seconds)},
                                 {"max_single_minutes", t.max_single_minutes}});
    // The map yields employees by ascending user id and the sort is stable, so equal minutes keep
    // that order.
    std::stable_sort(employees.begin(), employees.end(), [](const Json& a, const Json& b) {
        return a["total_away_minutes"].get<std::int64_t>() > b["total_away_minutes"].get<std::int64_t>();
    });

    const AwayPolicy& p = f.policy;
    // Taken before the list is moved into the answer, as the offline warning needs it too.
    const std::size_t ongoing_count = ongoing.size();
    // The report's minutes are cut once from the summed seconds and can exceed the employees'
    // minutes added up: two employees with 90 seconds each show 1 minute apiece, while the summary
    // shows 3.
    Json summary{{"total_events", total},
                 {"abnormal_events", abnormal},
                 {"exempted_events", exempted},
                 {"ongoing_count", ongoing_count},
                 {"affected_employees", employees.size()},
                 {"total_away_minutes", minutes_toward_zero(net_sum)},
                 {"threshold_minutes", f.threshold},
                 {"daily_threshold_minutes", p.daily_threshold_minutes},
                 {"bounce_ignore_seconds", p.bounce_ignore_seconds},
                 {"deduct_from_work_minutes", p.deduct_from_work_minutes},
                 {"work_hours_mode", p.work_hours_mode},
                 {"exclude_lunch_break", p.exclude_lunch_break},
                 {"lunch_window", p.exclude_lunch_break ? format_minute_of_day(p.lunch_start_minute) + "-" +
                                                              format_minute_of_day(p.lunch_end_minute)
                                                        : std::string()}};
    Json monitoring{{"devices_total", coverage.devices_total},
                    {"devices_online", coverage.devices_online},
                    {"entrance_offline_count", coverage.entrance_offline_count},
                    {"entrance_offline_warning", coverage.entrance_offline_count >= 1 && ongoing_count > 0},
                    {"arrived_today", coverage.arrived_today}};
    return Json{{"from", f.from},
                {"to", f.to},
                {"min_minutes", f.min_minutes},
                {"monitoring_coverage", std::move(monitoring)},
                {"summary", std::move(summary)},
                {"ongoing", std::move(ongoing)},
                {"employees", std::move(employees)},
                {"events", std::move(kept)}};
}

}  // namespace tessaro::ta
