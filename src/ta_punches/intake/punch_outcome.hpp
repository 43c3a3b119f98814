#pragma once
// The outcome of record_punch, for every caller to answer in its own shape (the console, the terminal
// gateway, the open and legacy interfaces, the outside platforms): a stored punch with its direction,
// employee, recomputed day and terminal display; or the earlier punch that a replayed outside event or
// a repeated capture of the same terminal is answered with. And the console's JSON of it.

#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "ta_punches/engine/day_outcome.hpp"
#include "ta_punches/engine/punch_display.hpp"

namespace tessaro::ta {

enum class PunchDisposition {
    stored,            // a new punch, stored with its recomputed day
    replayed_event,    // the same employee's outside event id again: nothing stored
    repeated_capture,  // the same terminal within 10 s with the same type: nothing stored
};

struct PunchEmployee {
    std::int32_t id = 0;
    std::string name;  // trimmed real name, else the account name
    std::string employee_no;
    std::string department;
};

struct PunchOutcome {
    PunchDisposition disposition = PunchDisposition::stored;
    std::int64_t punch_id = 0;  // the stored punch, or the earlier one answered with
    std::string receipt_no;
    std::string work_date;

    // A stored punch only.
    std::string punch_type;  // the stored direction: "in", "out" or "field"
    PunchEmployee employee;
    DayOutcome day;
    PunchDisplay display;

    // A replayed event or repeated capture only: the display payload stored with the earlier punch, as
    // stored (an empty object when unreadable).
    Json earlier_display = Json::object();
};

// The console's PunchOutcome object: a stored punch ("ok", "punch_id", "receipt_no", "work_date",
// "punch_type", "employee", "daily", "signback"); a replay ("ok", "idempotent_replay", "punch_id",
// "receipt_no", "signback", "work_date"); a repeated capture the same with "deduplicated".
Json punch_outcome_json(const PunchOutcome& outcome);

}  // namespace tessaro::ta
