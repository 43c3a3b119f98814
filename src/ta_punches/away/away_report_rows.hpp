#pragma once
// The away report made from what was read: every event measured (a returned one as stored, an open
// one live up to now or up to its shift's end, net of the lunch window), judged against the report's
// threshold, kept or left out by the minimum and the abnormal-only switch, and summed per employee and
// for the report. Pure: values in, the answer object out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "ta_punches/engine/away_policy.hpp"

namespace tessaro::ta {

// One stored away event with its employee, day status and the day record's shift.
struct AwayEventRead {
    std::int64_t id = 0;
    std::int32_t user_id = 0;
    std::string username;
    std::string user_name;
    std::string employee_no;
    std::string department_name;
    std::string work_date;
    std::int64_t out_at = 0;
    std::optional<std::int64_t> return_at;
    std::optional<std::int64_t> latest_out_at;
    std::int32_t folded_out_count = 0;
    std::string out_device_name;
    std::string in_device_name;
    std::int32_t duration_minutes = 0;
    std::int64_t net_seconds = 0;
    std::string exempt_reason;
    std::string notified_at;  // "MM-DD HH:MM" local, or empty
    std::string daily_status;
    std::optional<std::int32_t> shift_start_minute;
    std::optional<std::int64_t> shift_end_minute;  // a night shift's end past 1440
};

// The organisation-wide terminal and arrival figures.
struct AwayCoverage {
    std::int64_t devices_total = 0;
    std::int64_t devices_online = 0;
    std::int64_t entrance_offline_count = 0;
    std::int64_t arrived_today = 0;
};

// What one report call fixes before it looks at the events.
struct AwayReportFrame {
    AwayPolicy policy;
    std::string from;
    std::string to;
    std::string today;
    std::int64_t now = 0;
    std::int32_t min_minutes = 0;  // limited to 0..480
    std::int32_t threshold = 0;    // limited to 0..480
    bool only_abnormal = false;
    std::int64_t default_shift_end_minute = 1080;
};

// An event measured and judged.
struct MeasuredAwayEvent {
    std::int32_t duration_minutes = 0;
    std::int64_t net_seconds = 0;
    bool live = false;
    std::string status;  // "returned", "ongoing", "abnormal" or "exempted"
};

MeasuredAwayEvent measure_away_event(const AwayEventRead& e, const AwayReportFrame& frame);

// The report object of the given events (ordered by out time, newest first).
Json assemble_away_report(const AwayReportFrame& frame, const AwayCoverage& coverage,
                          const std::vector<AwayEventRead>& events);

}  // namespace tessaro::ta
