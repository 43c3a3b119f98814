/*
 * Turns JSON bodies into the bulk tools' records in up to three steps: refuse null for the keys
 * that may not hold it, read into a twin record from the namespace given, then move the values
 * across and fill in defaults. The null check has to come first, because once read into an
 * optional, a null looks the same as an absent key. The output is written after the checks have
 * passed, so a failed decode returns false and leaves it as it was.
 */
#include "ta_shifts/roster/bulk_input.hpp"

#include "core/http/record.hpp"
#include "ta_shifts/body_defaults.hpp"

namespace tessaro::ta {

namespace {

// The expected type, passed to refuse_null_keys beside each key that may not be null.
constexpr std::string_view kText = "a string";
constexpr std::string_view kList = "a sequence";
constexpr std::string_view kFlag = "a boolean";

// The records as sent: every key with a default is optional here (absent and null alike), after the
// keys that may not hold null have been refused. The names are those of the records they fill, so
// that the reader's messages name them.
namespace given {

// The shift and the custom window may be null, meaning unstated; is_rest_day is refused as null
// before this twin is filled.
struct RotationSlotInput {
    std::optional<std::int64_t> shift_id;
    std::optional<bool> is_rest_day;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;
    // The order of this list is also the order of the values when the record is sent as an array,
    // so inserting a field in the middle shifts the meaning of those after it.
    TESSARO_FIELDS(RotationSlotInput, shift_id, is_rest_day, custom_start_minute, custom_end_minute,
                   custom_flexible_minutes, custom_crosses_midnight)
};

struct BatchScheduleInput {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::vector<std::string>> selected_dates;
    std::optional<std::int32_t> department_id;
    std::optional<std::vector<std::int32_t>> department_ids;
    std::optional<std::vector<std::int64_t>> group_ids;
    std::optional<std::vector<std::int32_t>> user_ids;
    std::optional<bool> only_unscheduled_users;
    // Not optional, which makes it the one key this record cannot do without.
    std::string mode;
    std::optional<std::int64_t> shift_id;
    std::optional<bool> is_rest_day;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;
    std::optional<std::vector<std::uint32_t>> weekdays;
    std::optional<std::uint32_t> week_interval;
    std::optional<std::vector<std::uint32_t>> alt_weekdays;
    std::optional<std::string> non_workday_action;
    // Two levels of optional: the outer one stands for an absent key, the inner one for a null
    // element, which is kept and planned as a rest day.
    std::optional<std::vector<std::optional<std::int64_t>>> rotation_shift_ids;
    // The ta:: prefix matters: the plain name would mean the twin above, whose elements would skip
    // the null check and the defaults of the real type's decode_json.
    std::optional<std::vector<ta::RotationSlotInput>> rotation_slots;
    std::optional<bool> stagger_by_user;
    std::optional<bool> skip_holidays;
    std::optional<bool> skip_approved_leaves;
    std::optional<std::string> conflict_policy;
    std::optional<bool> dry_run;
    std::optional<std::string> note;
    TESSARO_FIELDS(BatchScheduleInput, from, to, selected_dates, department_id, department_ids, group_ids, user_ids,
                   only_unscheduled_users, mode, shift_id, is_rest_day, custom_start_minute, custom_end_minute,
                   custom_flexible_minutes, custom_crosses_midnight, weekdays, week_interval, alt_weekdays,
                   non_workday_action, rotation_shift_ids, rotation_slots, stagger_by_user, skip_holidays,
                   skip_approved_leaves, conflict_policy, dry_run, note)
};

// Just work_date is required. An absent row_no stays absent in the final record too, since it has
// no default.
struct ImportScheduleRow {
    std::optional<std::string> employee_key;
    std::optional<std::string> employee_no;
    std::optional<std::string> username;
    std::optional<std::string> employee_name;
    std::optional<std::uint64_t> row_no;
    std::string work_date;
    std::optional<std::string> shift_key;
    std::optional<std::string> note;
    TESSARO_FIELDS(ImportScheduleRow, employee_key, employee_no, username, employee_name, row_no, work_date,
                   shift_key, note)
};

struct ImportSchedulesInput {
    // The elements are final records, again named with ta::, so each row is decoded with its own
    // checks and defaults.
    std::vector<ta::ImportScheduleRow> rows;
    std::optional<bool> dry_run;
    std::optional<std::string> conflict_policy;
    std::optional<bool> skip_approved_leaves;
    TESSARO_FIELDS(ImportSchedulesInput, rows, dry_run, conflict_policy, skip_approved_leaves)
};

// row_no and reason are plain members, hence required; the three optional texts become empty when
// absent.
struct ImportErrorRow {
    std::uint64_t row_no = 0;
    std::optional<std::string> employee_key;
    std::optional<std::string> work_date;
    std::optional<std::string> shift_key;
    std::string reason;
    TESSARO_FIELDS(ImportErrorRow, row_no, employee_key, work_date, shift_key, reason)
};

struct ErrorXlsxInput {
    std::vector<ta::ImportErrorRow> errors;
    TESSARO_FIELDS(ErrorXlsxInput, errors)
};

}  // namespace given

// Takes an rvalue so that strings and lists are moved, not copied. After this step an absent key
// and an empty value sent by the client can no longer be told apart.
template <class T>
T or_empty(std::optional<T>&& v) {
    return std::move(v).value_or(T{});
}

}  // namespace

bool RotationSlotInput::decode_json(const Json& j, RotationSlotInput& out, json_decode::DecodeError& err) {
    if (!refuse_null_keys(j, {{"is_rest_day", kFlag}}, err)) return false;
    given::RotationSlotInput g;
    if (!json_decode::decode_record(j, g, err)) return false;
    // Assigns the base part, which holds all of a slot's data. Window fields left unset stay
    // unset, since rotation_plan reads that as a reason to use the request's window.
    static_cast<ScheduleCellValue&>(out) = {g.shift_id, g.is_rest_day.value_or(false), g.custom_start_minute,
                                            g.custom_end_minute, g.custom_flexible_minutes, g.custom_crosses_midnight};
    return true;
}

bool BatchScheduleInput::decode_json(const Json& j, BatchScheduleInput& out, json_decode::DecodeError& err) {
    // Lists the keys that are optional in the twin but plain in the final record. A new field of
    // that kind belongs here as well, otherwise its null would quietly turn into the default. Keys
    // such as shift_id or week_interval are left out because null is a valid value for them.
    if (!refuse_null_keys(j,
                          {{"from", kText}, {"to", kText}, {"selected_dates", kList}, {"department_ids", kList},
                           {"group_ids", kList}, {"user_ids", kList}, {"only_unscheduled_users", kFlag},
                           {"is_rest_day", kFlag}, {"weekdays", kList}, {"alt_weekdays", kList},
                           {"rotation_shift_ids", kList}, {"rotation_slots", kList}, {"skip_holidays", kFlag},
                           {"skip_approved_leaves", kFlag}, {"dry_run", kFlag}, {"note", kText}},
                          err))
        return false;
    given::BatchScheduleInput g;
    if (!json_decode::decode_record(j, g, err)) return false;
    out.from = or_empty(std::move(g.from));
    out.to = or_empty(std::move(g.to));
    out.selected_dates = or_empty(std::move(g.selected_dates));
    out.department_id = g.department_id;
    out.department_ids = or_empty(std::move(g.department_ids));
    out.group_ids = or_empty(std::move(g.group_ids));
    out.user_ids = or_empty(std::move(g.user_ids));
    out.only_unscheduled_users = g.only_unscheduled_users.value_or(false);
    out.mode = std::move(g.mode);
    out.shift_id = g.shift_id;
    out.is_rest_day = g.is_rest_day.value_or(false);
    out.custom_start_minute = g.custom_start_minute;
    out.custom_end_minute = g.custom_end_minute;
    out.custom_flexible_minutes = g.custom_flexible_minutes;
    out.custom_crosses_midnight = g.custom_crosses_midnight;
    // Empty has a meaning of its own in weekly_plan: no weekdays stands for Monday to Friday,
    // while no alt_weekdays leaves the odd weeks of a two-week pattern without working days.
    out.weekdays = or_empty(std::move(g.weekdays));
    // Passed on as sent, including 0 or a large number; weekly_plan brings it into 1 to 4.
    out.week_interval = g.week_interval;
    out.alt_weekdays = or_empty(std::move(g.alt_weekdays));
    out.non_workday_action = std::move(g.non_workday_action);
    out.rotation_shift_ids = or_empty(std::move(g.rotation_shift_ids));
    out.rotation_slots = or_empty(std::move(g.rotation_slots));
    // Stays optional because its default depends on the mode: off for "cycle", on for "rotate".
    out.stagger_by_user = g.stagger_by_user;
    // The one flag that defaults to true: a request that does not mention holidays gets rest days
    // on them in the modes that look at holidays.
    out.skip_holidays = g.skip_holidays.value_or(true);
    out.skip_approved_leaves = g.skip_approved_leaves.value_or(false);
    out.conflict_policy = std::move(g.conflict_policy);
    out.dry_run = g.dry_run.value_or(false);
    out.note = or_empty(std::move(g.note));
    return true;
}

bool ImportScheduleRow::decode_json(const Json& j, ImportScheduleRow& out, json_decode::DecodeError& err) {
    // work_date is missing here because it is required anyway, and row_no because it may be null.
    if (!refuse_null_keys(j,
                          {{"employee_key", kText}, {"employee_no", kText}, {"username", kText},
                           {"employee_name", kText}, {"shift_key", kText}, {"note", kText}},
                          err))
        return false;
    given::ImportScheduleRow g;
    if (!json_decode::decode_record(j, g, err)) return false;
    out.employee_key = or_empty(std::move(g.employee_key));
    out.employee_no = or_empty(std::move(g.employee_no));
    out.username = or_empty(std::move(g.username));
    out.employee_name = or_empty(std::move(g.employee_name));
    out.row_no = g.row_no;
    out.work_date = std::move(g.work_date);
    out.shift_key = or_empty(std::move(g.shift_key));
    out.note = or_empty(std::move(g.note));
    return true;
}

bool ImportSchedulesInput::decode_json(const Json& j, ImportSchedulesInput& out, json_decode::DecodeError& err) {
    // conflict_policy is not checked, as null there equals leaving it out.
    if (!refuse_null_keys(j, {{"dry_run", kFlag}, {"skip_approved_leaves", kFlag}}, err)) return false;
    given::ImportSchedulesInput g;
    if (!json_decode::decode_record(j, g, err)) return false;
    // Moved as they are: the rows received their defaults while being decoded.
    out.rows = std::move(g.rows);
    out.dry_run = g.dry_run.value_or(false);
    out.conflict_policy = std::move(g.conflict_policy);
    out.skip_approved_leaves = g.skip_approved_leaves.value_or(false);
    return true;
}

bool ImportErrorRow::decode_json(const Json& j, ImportErrorRow& out, json_decode::DecodeError& err) {
    // row_no and reason need no entry, since neither is optional in the twin.
    if (!refuse_null_keys(j, {{"employee_key", kText}, {"work_date", kText}, {"shift_key", kText}}, err))
        return false;
    given::ImportErrorRow g;
    if (!json_decode::decode_record(j, g, err)) return false;
    out.row_no = g.row_no;
    out.employee_key = or_empty(std::move(g.employee_key));
    out.work_date = or_empty(std::move(g.work_date));
    out.shift_key = or_empty(std::move(g.shift_key));
    out.reason = std::move(g.reason);
    return true;
}

// No null check is needed, as the single key is required and has no default that a null could slip
// into. An empty list is accepted.
bool ErrorXlsxInput::decode_json(const Json& j, ErrorXlsxInput& out, json_decode::DecodeError& err) {
    given::ErrorXlsxInput g;
    if (!json_decode::decode_record(j, g, err)) return false;
    out.errors = std::move(g.errors);
    return true;
}

}  // namespace tessaro::ta
