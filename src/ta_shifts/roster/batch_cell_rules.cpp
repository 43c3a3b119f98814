/*
 * Decides one roster cell from the mode, the request and the cell's place, without reading or
 * writing anything stored. plan_batch_cell picks the branch for the mode and, for the shift,
 * weekday and rotation modes, lets a skipped holiday win over the pattern. The helpers then choose
 * between a shift and a rest day. A shift taken from the request carries the request's custom
 * window, which a rotation slot may override field by field, while a rest day carries no window.
 */
#include "ta_shifts/roster/batch_cell_rules.hpp"

#include <algorithm>

namespace tessaro::ta {

namespace {

constexpr std::int32_t kMinutesPerDay = 1440;
constexpr std::int32_t kMaxFlexibleMinutes = 240;
constexpr std::uint32_t kMaxWeekInterval = 4;

// An out-of-range minute is dropped, not clamped: 1439 stays, while 1440 and -1 become none.
std::optional<std::int32_t> minute_of_day(std::optional<std::int32_t> m) {
    if (m && *m >= 0 && *m < kMinutesPerDay) return m;
    return std::nullopt;
}

// Unlike the minutes of the day, a stated value is kept and pulled into range: 300 gives 240 and
// -5 gives 0.
std::optional<std::int32_t> clamp_flexible(std::optional<std::int32_t> f) {
    if (!f) return std::nullopt;
    return std::clamp(*f, 0, kMaxFlexibleMinutes);
}

// The request's own window: none on a rest-day request.
CustomWindow request_window(const BatchScheduleInput& in) {
    if (in.is_rest_day) return {};
    return normalize_custom_window(in.custom_start_minute, in.custom_end_minute, in.custom_flexible_minutes,
                                   in.custom_crosses_midnight);
}

ScheduleCellValue shift_value(std::int64_t shift, const CustomWindow& w) {
    return {shift, false, w.start, w.end, w.flexible, w.crosses};
}

// The default shift with the request's window, or a rest day without a default or on a rest-day request.
BatchCellPlan default_shift_plan(const BatchScheduleInput& in, std::optional<std::int64_t> default_shift) {
    if (default_shift && !in.is_rest_day) return BatchCellPlan::assign(shift_value(*default_shift, request_window(in)));
    return BatchCellPlan::assign(ScheduleCellValue::rest());
}

// ISO weekday: 1 Monday .. 7 Sunday.
unsigned iso_weekday(LocalDate d) { return std::chrono::weekday{d}.iso_encoding(); }

BatchCellPlan weekly_plan(std::string_view mode, const BatchScheduleInput& in, std::optional<std::int64_t> default_shift,
                          const BatchCellPlace& place, bool holiday_rest, bool makeup_workday) {
    // Static, so that the pointer below can refer to it or to the request's own list without a
    // copy.
    static const std::vector<std::uint32_t> kWorkWeek{1, 2, 3, 4, 5};
    const std::vector<std::uint32_t>* days = in.weekdays.empty() ? &kWorkWeek : &in.weekdays;
    // An absent or zero interval means 1, so the modulo below never divides by zero; 9 is cut to
    // 4.
    std::uint32_t interval = in.week_interval && *in.week_interval != 0 ? *in.week_interval : 1;
    interval = std::min(interval, kMaxWeekInterval);
    // Weeks are blocks of seven days from first_date, not calendar weeks: after a Wednesday start,
    // the next Monday is day 5 and still in week 0, and week 1 begins on day 7.
    const auto elapsed = (place.date - place.first_date).count();
    const std::uint64_t week = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed) / 7;
    // Odd weeks use the alternate list as sent; when it is empty, those weeks have no working
    // weekday.
    if (interval == 2 && week % 2 == 1) days = &in.alt_weekdays;

    bool working;
    // The makeup day is tested first, so it counts as working even in a week the interval skips.
    // With interval 3 the working weeks are 0, 3 and 6.
    if (mode == "weekdays_only" && makeup_workday)
        working = true;
    else if ((interval == 3 || interval == 4) && week % interval != 0)
        working = false;
    else
        working = std::find(days->begin(), days->end(), iso_weekday(place.date)) != days->end();

    // Comes before the "keep" test, so a skipped holiday overwrites the cell with rest even where
    // non-working days are kept.
    if (holiday_rest) return BatchCellPlan::assign(ScheduleCellValue::rest());
    if (working) return default_shift_plan(in, default_shift);
    if (in.non_workday_action && *in.non_workday_action == "keep") return BatchCellPlan::keep();
    return BatchCellPlan::assign(ScheduleCellValue::rest());
}

BatchCellPlan rotation_plan(std::string_view mode, const BatchScheduleInput& in,
                            std::optional<std::int64_t> default_shift, const BatchCellPlace& place) {
    const bool staggered = mode == "cycle" ? in.stagger_by_user.value_or(false) : in.stagger_by_user.value_or(true);
    // date_index counts planned dates, so gaps between them do not advance the rotation. With
    // three elements, date 2 and a staggered employee 2 give position 4, which is element 1.
    const std::size_t position = place.date_index + (staggered ? place.employee_index : 0);
    const CustomWindow window = request_window(in);

    if (!in.rotation_slots.empty()) {
        // Slots take precedence over rotation_shift_ids when both are sent.
        const RotationSlotInput& slot = in.rotation_slots[position % in.rotation_slots.size()];
        if (slot.is_rest_day || !slot.shift_id) return BatchCellPlan::assign(ScheduleCellValue::rest());
        // The fallback to the request's window comes before the range check, so a slot start of
        // 1500 ends as none and does not fall back.
        auto start = minute_of_day(slot.custom_start_minute ? slot.custom_start_minute : window.start);
        auto end = minute_of_day(slot.custom_end_minute ? slot.custom_end_minute : window.end);
        auto flexible = clamp_flexible(slot.custom_flexible_minutes ? slot.custom_flexible_minutes : window.flexible);
        std::optional<bool> crosses = slot.custom_crosses_midnight ? slot.custom_crosses_midnight : window.crosses;
        // Runs when neither the slot nor the window settles it: 1320 to 360 crosses midnight, 540
        // to 1080 does not.
        if (!crosses && start && end) crosses = *start >= *end;
        return BatchCellPlan::assign({slot.shift_id, false, start, end, flexible, crosses});
    }
    if (!in.rotation_shift_ids.empty()) {
        const auto& element = in.rotation_shift_ids[position % in.rotation_shift_ids.size()];
        if (!element) return BatchCellPlan::assign(ScheduleCellValue::rest());
        return BatchCellPlan::assign(shift_value(*element, window));
    }
    // Without a rotation the default shift is placed even on a rest-day request, whose only effect
    // here is the empty window.
    if (default_shift) return BatchCellPlan::assign(shift_value(*default_shift, window));
    return BatchCellPlan::assign(ScheduleCellValue::rest());
}

}  // namespace

CustomWindow normalize_custom_window(std::optional<std::int32_t> start, std::optional<std::int32_t> end,
                                     std::optional<std::int32_t> flexible, std::optional<bool> crosses) {
    CustomWindow w{minute_of_day(start), minute_of_day(end), clamp_flexible(flexible), crosses};
    // A stated flag wins. The minutes are already checked here, so a dropped start or end leaves
    // the flag unset.
    if (!w.crosses && w.start && w.end) w.crosses = *w.start >= *w.end;
    return w;
}

BatchCellPlan plan_batch_cell(std::string_view mode, const BatchScheduleInput& input,
                              std::optional<std::int64_t> default_shift, const BatchCellPlace& place) {
    const bool holiday_rest = input.skip_holidays && place.holiday_kind == "holiday";
    const bool makeup_workday = place.holiday_kind == "workday_override";

    if (mode == "once" || mode == "daily" || mode == "fixed_shift") {
        if (holiday_rest) return BatchCellPlan::assign(ScheduleCellValue::rest());
        return default_shift_plan(input, default_shift);
    }
    if (mode == "clear") return BatchCellPlan::clear();
    if (mode == "weekly" || mode == "weekdays_only")
        return weekly_plan(mode, input, default_shift, place, holiday_rest, makeup_workday);
    if (mode == "cycle" || mode == "rotate") {
        if (holiday_rest) return BatchCellPlan::assign(ScheduleCellValue::rest());
        return rotation_plan(mode, input, default_shift, place);
    }
    if (mode == "copy_prev_week" || mode == "copy_prev_month") {
        // Without a source cell the target stays as it is; it is not cleared.
        if (place.copy_source) return BatchCellPlan::assign(*place.copy_source);
        return BatchCellPlan::keep();
    }
    return BatchCellPlan::keep();
}

}  // namespace tessaro::ta
