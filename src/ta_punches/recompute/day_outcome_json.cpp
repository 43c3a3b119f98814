/*
 * Maps a day outcome to one of two JSON shapes, chosen by its locked flag alone. It only reads the
 * struct and touches no database.
 */
#include "ta_punches/recompute/day_outcome_json.hpp"

namespace tessaro::ta {

Json day_outcome_json(const DayOutcome& d) {
    // The locked shape leaves out keys such as shift_name and punch_count, and the written shape
    // has no locked key. A reader therefore has to test for locked before using the keys found in
    // one shape only.
    if (d.locked)
        return Json{{"work_date", d.work_date},
                    {"status", d.status},
                    {"locked", true},
                    {"created", false},
                    {"result_version", d.result_version},
                    {"work_minutes", d.work_minutes},
                    {"late_minutes", d.late_minutes},
                    {"early_leave_minutes", d.early_leave_minutes},
                    {"overtime_minutes", d.overtime_minutes},
                    {"away_count", d.away_count},
                    {"away_minutes", d.away_minutes}};
    // An absent shift name is sent as an empty string, so the key is a string in each written day.
    return Json{{"work_date", d.work_date},
                {"shift_name", d.shift_name.value_or("")},
                {"status", d.status},
                {"manual_override", d.manual_override},
                {"presence_state", d.presence_state},
                {"settlement_state", d.settlement_state},
                {"result_version", d.result_version},
                {"signback_invalidated", d.signback_invalidated},
                {"punch_count", d.punch_count},
                {"work_minutes", d.work_minutes},
                {"late_minutes", d.late_minutes},
                {"early_leave_minutes", d.early_leave_minutes},
                {"overtime_minutes", d.overtime_minutes},
                {"away_count", d.away_count},
                {"away_minutes", d.away_minutes},
                {"away_abnormal", d.away_abnormal}};
}

}  // namespace tessaro::ta
