#pragma once
// The outcome of one day's recompute as its callers read it (the punch intake and its terminal
// display, the bulk recompute, the interfaces): the status and figures that were stored, the result
// version, the settlement and whether a confirmed sign-back was reset. In a locked month nothing is
// written: the outcome then carries the stored record's status and figures, or the status
// "locked_empty" and zeros without a record, and no shift name.

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::ta {

struct DayOutcome {
    std::string work_date;
    bool locked = false;
    std::string status;                     // the stored status: a kept manual review's, else the engine's
    std::optional<std::string> shift_name;  // the rule's shift name; absent in a locked month
    std::int32_t result_version = 0;
    std::int32_t work_minutes = 0;
    std::int32_t late_minutes = 0;
    std::int32_t early_leave_minutes = 0;
    std::int32_t overtime_minutes = 0;
    std::int32_t away_count = 0;
    std::int32_t away_minutes = 0;

    // Only for a day that was written (not locked).
    bool manual_override = false;
    std::string presence_state;
    std::string settlement_state;
    bool signback_invalidated = false;
    std::int32_t punch_count = 0;
    bool away_abnormal = false;
};

}  // namespace tessaro::ta
