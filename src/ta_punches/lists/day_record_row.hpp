#pragma once
// A stored day record as the attendance lists show it (the day list and the employee's own calendar):
// its columns, read first in each list's statement, and the 22 keys both lists write for it. Each list
// adds its own keys beside them.

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json.hpp"

namespace tessaro::ta {

struct DayRecordRow {
    std::int64_t id = 0;
    std::string work_date;
    std::string shift_name;
    std::string status;
    std::string first_in;  // local "HH:MM", empty when none
    std::string last_out;
    std::int32_t punch_count = 0;
    std::int32_t work_minutes = 0;
    std::int32_t late_minutes = 0;
    std::int32_t early_leave_minutes = 0;
    std::int32_t overtime_minutes = 0;
    std::int32_t away_count = 0;
    std::int32_t away_minutes = 0;
    bool away_abnormal = false;
    std::string presence_state;
    std::string settlement_state;
    std::string rule_source;
    std::string signback_status;
    std::string signback_seal;
    std::string signback_note;
    std::int32_t result_version = 0;
    std::int32_t signed_version = 0;
};

// The columns of a DayRecordRow in its order, as a list's statement selects them first (daily_records
// as "dr"); DayRecordColumns are their types.
#define TESSARO_DAY_RECORD_COLUMNS                                                                          \
    "dr.id, dr.work_date, dr.shift_name, dr.status,"                                                      \
    " COALESCE(to_char(dr.first_in_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),"                    \
    " COALESCE(to_char(dr.last_out_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),"                    \
    " dr.punch_count, dr.work_minutes, dr.late_minutes, dr.early_leave_minutes, dr.overtime_minutes,"     \
    " dr.away_count, dr.away_minutes, dr.away_abnormal, dr.presence_state, dr.settlement_state,"          \
    " dr.rule_source, dr.signback_status, dr.signback_seal, dr.signback_note, dr.result_version,"         \
    " dr.signed_version"
using DayRecordColumns =
    std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::string, std::int32_t,
               std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool, std::string,
               std::string, std::string, std::string, std::string, std::string, std::int32_t, std::int32_t>;

DayRecordRow day_record_row_of(DayRecordColumns&& columns);

// The row's keys into `out` (an object), beside those the list writes itself.
void write_day_record_json(const DayRecordRow& row, Json& out);

}  // namespace tessaro::ta
