#pragma once
// A stored day record as the attendance lists show it (the day list and the employee's own calendar):
// its columns, read first in each list's statement, and the 22 keys both lists write for it. Each list
// adds its own keys beside them.

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json.hpp"
#include "ta_punches/stored_day.hpp"

namespace tessaro::ta {

struct DayRecordRow : StoredDay {
    std::string work_date;
    std::string shift_name;
    std::int32_t punch_count = 0;
    std::string signback_note;
};

// The columns of a DayRecordRow, as a list's statement selects them first (daily_records as "dr"),
// with times of day as "HH:MM"; DayRecordColumns are their types.
#define TESSARO_DAY_RECORD_COLUMNS \
    TESSARO_STORED_DAY_COLUMNS("HH24:MI") ", dr.work_date, dr.shift_name, dr.punch_count, dr.signback_note"
using DayRecordListColumns = std::tuple<std::string, std::string, std::int32_t, std::string>;
using DayRecordColumns = db::JoinedColumns<StoredDayColumns, DayRecordListColumns>;

DayRecordRow day_record_row_of(DayRecordColumns&& columns);

// The row's keys into `out` (an object), beside those the list writes itself.
void write_day_record_json(const DayRecordRow& row, Json& out);

}  // namespace tessaro::ta
