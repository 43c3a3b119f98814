#pragma once
// What the punch intake must know before it stores a punch, read in one statement under the
// employee-day lock: the employee, the punch channels of the employee's attendance group, the
// capturing terminal, a stored punch with the same outside event id, the last punch of the same
// terminal, and whether the day has a punch yet. And the checks made on them, in their order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "ta_punches/engine/punch_display.hpp"
#include "ta_punches/intake/punch_intake.hpp"

namespace tessaro::ta {

// A punch stored before, as a replay or a repeated capture answers with it.
struct StoredPunch {
    std::int64_t id = 0;
    std::int32_t user_id = 0;
    std::string punch_type;
    std::int64_t punched_at = 0;
    std::string receipt_no;
    Json signback = Json::object();  // its display payload; an empty object when unreadable
};

struct PunchFacts {
    bool employee_found = false;
    std::string display_name;  // trimmed real name, else the account name
    std::string employee_no;
    std::string department;
    std::int32_t disable = 1;  // 0 marks a disabled account
    // The governing group's switches; all on and no terminal list without a group.
    bool allow_web = true;
    bool allow_mobile = true;
    bool allow_field = true;
    std::vector<std::int64_t> group_devices;
    bool device_found = false;
    bool device_enabled = false;
    float npu_threshold = 0;
    TerminalDisplay device_display;
    std::optional<StoredPunch> replay;        // same organisation and outside event id, any employee
    std::optional<StoredPunch> last_capture;  // of this employee and terminal, within 10 s before the punch
    bool day_has_punch = false;
};

Result<PunchFacts> load_punch_facts(db::Executor& tx, const NewPunch& punch, std::string_view work_date,
                                    std::int64_t t, std::string_view external_event_id);
// The same read as a statement, to send together with the lock it is read under, and its reading.
db::Statement punch_facts_statement(const NewPunch& punch, std::string_view work_date, std::int64_t t,
                                    std::string_view external_event_id);
Result<PunchFacts> punch_facts_of(const db::DbResult<db::Rows>& result);

// The employee, account, group and terminal checks; the first that fails is the answer. Gives the
// terminal's display settings (none without a terminal).
Result<std::optional<TerminalDisplay>> check_punch(const PunchFacts& facts, const NewPunch& punch);

// A repeated capture: an "in" or "out" of a terminal whose latest earlier punch of the same employee
// has the same type and lies within 10 seconds.
bool is_repeated_capture(const PunchFacts& facts, const NewPunch& punch, std::int64_t t);

}  // namespace tessaro::ta
