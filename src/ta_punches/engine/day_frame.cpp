/*
 * Sets up the time frame in which a day's captures and absences are judged, and measures how far
 * approved requests cover it. make_day_context turns the rule's minutes into epoch bounds and
 * decides whether the shift is still running. day_coverage works on those bounds: it takes the
 * shift less lunch as duty time, merges the requests and keeps the gaps they leave.
 */
#include "ta_punches/engine/day_frame.hpp"

#include <algorithm>

#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/text_build.hpp"

namespace tessaro::ta {

// With lunch from 12:00 to 13:30, a stretch from 11:30 to 12:45 overlaps by 45 minutes. A stretch
// that misses lunch gives 0 instead of a negative length.
std::int64_t lunch_overlap(const LunchWindow& lunch, std::int64_t x, std::int64_t y) {
    if (!lunch.applies) return 0;
    std::int64_t overlap = std::min(y, lunch.end) - std::max(x, lunch.start);
    return overlap > 0 ? overlap : 0;
}

DayContext make_day_context(const AttendanceRule& rule, const AwayPolicy& policy, std::string_view work_date,
                            std::string_view today, std::int64_t now, std::span<const ApprovedExcuse> excuses) {
    DayContext day{rule, policy, work_date, now, excuses};
    // This comes first because the fallbacks for the shift's end and the day's start use it. An
    // end that cannot be converted becomes the start plus 32400 seconds, nine hours.
    day.shift_start = date_minute_to_timestamp(work_date, rule.start_minute).value_or(0);
    // A shift from 22:00 to 06:00 gives 360 + 1440 = 1800, counted from midnight of the work date.
    day.shift_end_minute = static_cast<std::int64_t>(rule.end_minute) + (rule.crosses_midnight ? 1440 : 0);
    day.shift_end = date_minute_to_timestamp_wide(work_date, day.shift_end_minute).value_or(day.shift_start + 32400);
    day.early_cutoff = sat_sub(day.shift_end, static_cast<std::int64_t>(rule.grace_early_minutes) * 60);
    day.day_start = date_minute_to_timestamp(work_date, 0).value_or(day.shift_start);

    // Dates compare as texts, byte by byte; for well-formed dates that is the calendar order.
    int order = work_date.compare(today);
    day.not_started = order > 0 && now < day.day_start;
    // On the work date itself the shift counts as running even before its start. For another date
    // now must have reached the start, so yesterday's shift from 22:00 to 06:00 is still running
    // at 02:00.
    day.is_mid_shift = !day.not_started && now < day.shift_end && (order == 0 || now >= day.shift_start);

    // An empty or reversed lunch window is ignored, as is one with a bound that cannot be
    // converted.
    if (policy.exclude_lunch_break && policy.lunch_start_minute < policy.lunch_end_minute) {
        auto l1 = local_minute_to_epoch(work_date, policy.lunch_start_minute);
        auto l2 = local_minute_to_epoch(work_date, policy.lunch_end_minute);
        if (l1 && l2) day.lunch = {true, *l1, *l2};
    }
    return day;
}

std::string rule_line(const AttendanceRule& rule) {
    std::string_view label = "系统兜底白班";
    if (rule.rule_source == "schedule") label = "个人当日排班";
    else if (rule.rule_source == "group") label = "考勤组默认规则";
    else if (rule.rule_source == "default_shift") label = "组织默认班次";
    std::string_view name = rule.is_rest_day ? std::string_view("排休/节假日") : std::string_view(rule.shift_name);
    return cat("规则来源：", label, " · ", name, "（", format_minute_of_day(rule.start_minute), "–",
               format_minute_of_day(rule.end_minute), "，休息 ", rule.break_minutes, " 分，迟到宽限 ",
               rule.grace_late_minutes, " 分，早退宽限 ", rule.grace_early_minutes, " 分，旷工线 ",
               rule.absent_after_minutes, " 分）");
}

namespace {

// The highest rank among the requests names the day's excuse; a type ranked 0 cannot.
int excuse_rank(std::string_view type) {
    if (type == "leave") return 3;
    if (type == "trip") return 2;
    if (type == "field") return 1;
    return 0;
}

}  // namespace

Coverage day_coverage(const DayContext& day) {
    Coverage c;
    const std::int64_t s = day.shift_start;
    const std::int64_t e = day.shift_end;

    int best = 0;
    for (const auto& x : day.excuses) {
        int rank = excuse_rank(x.request_type);
        if (rank > best) {
            best = rank;
            c.excuse_kind = rank == 3 ? "leave" : rank == 2 ? "trip" : "field";
        }
    }

    std::vector<Span> clipped;
    for (const auto& x : day.excuses) {
        Span piece{std::max(x.start_at, s), std::min(x.end_at, e)};
        if (piece.from < piece.to) clipped.push_back(piece);
    }
    std::sort(clipped.begin(), clipped.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    for (const auto& piece : clipped) {
        // Touching requests merge into one interval.
        if (!c.covered.empty() && piece.from <= c.covered.back().to)
            c.covered.back().to = std::max(c.covered.back().to, piece.to);
        else
            c.covered.push_back(piece);
    }

    std::vector<Span> duty;
    const LunchWindow& lunch = day.lunch;
    if (lunch.applies && lunch.end > lunch.start && lunch.start < e && lunch.end > s) {
        if (s < lunch.start) duty.push_back({s, lunch.start});
        if (lunch.end < e) duty.push_back({lunch.end, e});
    } else if (s < e) {
        duty.push_back({s, e});
    }

    std::int64_t required = 0;
    for (const auto& piece : duty) required += piece.length();
    // Kept at 1 or more even when lunch swallows the whole shift.
    c.required_seconds = std::max<std::int64_t>(required, 1);

    // The early breaks rely on the covered intervals being sorted and disjoint. Duty from 9:00 to
    // 12:00 with cover from 10:00 to 11:00 leaves the gaps 9:00 to 10:00 and 11:00 to 12:00.
    for (const auto& piece : duty) {
        std::int64_t cur = piece.from;
        for (const auto& cov : c.covered) {
            if (cov.to <= cur) continue;
            if (cov.from >= piece.to) break;
            if (cov.from > cur) c.uncovered.push_back({cur, cov.from});
            cur = std::max(cur, cov.to);
            if (cur >= piece.to) break;
        }
        if (cur < piece.to) c.uncovered.push_back({cur, piece.to});
    }
    for (const auto& gap : c.uncovered) c.uncovered_seconds += gap.length();

    // Up to 5 percent may stay uncovered: of 27000 required seconds, 1350 still pass and 1351 do
    // not. Multiplying both sides avoids the rounding of a division, and the 128-bit type keeps
    // the products from overflowing.
    c.fully_excused = c.excuse_kind.has_value() &&
                      (c.uncovered.empty() || static_cast<__int128>(c.uncovered_seconds) * 100 <=
                                                  static_cast<__int128>(c.required_seconds) * 5);
    return c;
}

}  // namespace tessaro::ta
