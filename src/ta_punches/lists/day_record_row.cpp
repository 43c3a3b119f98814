/*
 * Turns the leading columns of an attendance list's row into a DayRecordRow, then writes that
 * row's keys into the list's JSON object. The day list and the employee calendar both run these
 * two steps, so a key renamed here changes both answers.
 */
#include "ta_punches/lists/day_record_row.hpp"

#include <utility>

namespace tessaro::ta {

DayRecordRow day_record_row_of(DayRecordColumns&& c) {
    // The four list columns start where the stored day's end. The two groups share no position, so
    // each column is taken from `c` once.
    auto [date, shift, punches, note] =
        db::column_group<DayRecordListColumns, std::tuple_size_v<StoredDayColumns>>(std::move(c));
    DayRecordRow row;
    // Assigns the StoredDay base alone; the four members DayRecordRow adds are filled separately
    // below.
    static_cast<StoredDay&>(row) = stored_day_of(db::column_group<StoredDayColumns, 0>(std::move(c)));
    row.work_date = std::move(date);
    row.shift_name = std::move(shift);
    row.punch_count = punches;
    row.signback_note = std::move(note);
    return row;
}

void write_day_record_json(const DayRecordRow& r, Json& out) {
    out["id"] = r.id;
    out["work_date"] = r.work_date;
    out["shift_name"] = r.shift_name;
    out["status"] = r.status;
    out["first_in"] = r.first_in;
    out["last_out"] = r.last_out;
    out["punch_count"] = r.punch_count;
    out["work_minutes"] = r.work_minutes;
    out["late_minutes"] = r.late_minutes;
    out["early_leave_minutes"] = r.early_leave_minutes;
    out["overtime_minutes"] = r.overtime_minutes;
    out["away_count"] = r.away_count;
    out["away_minutes"] = r.away_minutes;
    out["away_abnormal"] = r.away_abnormal;
    out["presence_state"] = r.presence_state;
    out["settlement_state"] = r.settlement_state;
    out["rule_source"] = r.rule_source;
    out["signback_status"] = r.signback_status;
    out["signback_seal"] = r.signback_seal;
    out["signback_note"] = r.signback_note;
    out["result_version"] = r.result_version;
    out["signed_version"] = r.signed_version;
}

}  // namespace tessaro::ta
