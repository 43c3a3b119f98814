/*
 * Builds roster cell texts by settling the rest day and the missing shift first, then filling the
 * open ends of a custom window from the shift or the defaults.
 */
#include "ta_shifts/roster/cell_labels.hpp"

#include <cstdio>

namespace tessaro::ta {

namespace {

constexpr std::int32_t kMinutesPerDay = 1440;
constexpr std::int32_t kDefaultStart = 540;
constexpr std::int32_t kDefaultEnd = 1080;

std::string clock_text(std::int32_t minute) {
    // The remainder keeps the sign of a negative minute, so a day is added and the remainder taken
    // again: -60 gives 1380, shown as 23:00.
    std::int32_t m = ((minute % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", m / 60, m % 60);
    return buf;
}

}  // namespace

std::string format_minute_range(std::int32_t start_minute, std::int32_t end_minute, bool next_day) {
    std::string out = clock_text(start_minute);
    out += '-';
    if (next_day) out += "+1 ";
    out += clock_text(end_minute);
    return out;
}

std::string format_schedule_cell_label(bool is_rest_day, std::optional<std::int64_t> shift_id,
                                       std::optional<std::int32_t> custom_start_minute,
                                       std::optional<std::int32_t> custom_end_minute,
                                       std::optional<bool> custom_crosses_midnight, const LabelShifts& shifts) {
    if (is_rest_day) return "休";
    if (!shift_id) return "未排班";
    auto found = shifts.find(*shift_id);
    const LabelShift* shift = found == shifts.end() ? nullptr : &found->second;
    // A crossing flag without a custom start or end does not bring up a window.
    if (!custom_start_minute && !custom_end_minute) return shift ? shift->name : "班次";

    // Each end is filled on its own: a custom start of 1200 on a shift of 540 to 1080 reads
    // "20:00-+1 18:00".
    const std::int32_t start = custom_start_minute.value_or(shift ? shift->start_minute : kDefaultStart);
    const std::int32_t end = custom_end_minute.value_or(shift ? shift->end_minute : kDefaultEnd);
    const bool next_day = custom_crosses_midnight.value_or(end <= start);
    return (shift ? shift->name : std::string("班次")) + "(" + format_minute_range(start, end, next_day) + ")";
}

}  // namespace tessaro::ta
