/*
 * Turns a punch outcome into the JSON object it is answered with, in a short form for an earlier
 * punch and a full one for a stored punch.
 */
#include "ta_punches/intake/punch_outcome.hpp"

#include "ta_punches/recompute/day_outcome_json.hpp"

namespace tessaro::ta {

Json punch_outcome_json(const PunchOutcome& o) {
    // Exactly one of the two markers appears. Employee, type and day are left out because the
    // outcome of an earlier punch does not fill them.
    if (o.disposition != PunchDisposition::stored)
        return Json{{"ok", true},
                    {o.disposition == PunchDisposition::replayed_event ? "idempotent_replay" : "deduplicated", true},
                    {"punch_id", o.punch_id},
                    {"receipt_no", o.receipt_no},
                    {"signback", o.earlier_display},
                    {"work_date", o.work_date}};
    return Json{{"ok", true},
                {"punch_id", o.punch_id},
                {"receipt_no", o.receipt_no},
                {"work_date", o.work_date},
                {"punch_type", o.punch_type},
                {"employee",
                 {{"id", o.employee.id},
                  {"name", o.employee.name},
                  {"employee_no", o.employee.employee_no},
                  {"department", o.employee.department}}},
                {"daily", day_outcome_json(o.day)},
                {"signback", punch_display_json(o.display)}};
}

}  // namespace tessaro::ta
