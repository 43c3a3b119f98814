#pragma once
// The bodies of the roster's bulk tools, read by the standard JSON body reader: the batch fill, the
// workbook import and the workbook of rejected import rows. Each record reads from an object (keys
// matched exactly, unknown keys skipped, a key given twice refused) or from an array of its values in
// the order below, trailing values left out. Absent keys take the defaults written beside them; keys
// that are not marked optional refuse null. Values are not judged here: dates, modes and employee or
// shift texts are the handlers' business.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/json_decode.hpp"

namespace tessaro::ta {

// The columns of a roster cell that a batch decides. The rest value: a rest day with nothing else.
struct ScheduleCellValue {
    std::optional<std::int64_t> shift_id;
    bool is_rest_day = false;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;

    bool operator==(const ScheduleCellValue&) const = default;
    static ScheduleCellValue rest() { return {std::nullopt, true, {}, {}, {}, {}}; }
};

// One element of a rotation, read as a cell value: a slot without a shift is a rest day.
struct RotationSlotInput : ScheduleCellValue {
    static bool decode_json(const Json& j, RotationSlotInput& out, json_decode::DecodeError& err);
};

// POST /api/ta/schedules/batch.
struct BatchScheduleInput {
    std::string from;                          // ""
    std::string to;                            // ""
    std::vector<std::string> selected_dates;   // []
    std::optional<std::int32_t> department_id;
    std::vector<std::int32_t> department_ids;  // []
    std::vector<std::int64_t> group_ids;       // []
    std::vector<std::int32_t> user_ids;        // []
    bool only_unscheduled_users = false;
    std::string mode;  // required
    std::optional<std::int64_t> shift_id;
    bool is_rest_day = false;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;
    std::vector<std::uint32_t> weekdays;  // []
    std::optional<std::uint32_t> week_interval;
    std::vector<std::uint32_t> alt_weekdays;  // []
    std::optional<std::string> non_workday_action;
    std::vector<std::optional<std::int64_t>> rotation_shift_ids;  // []; null is a rest day
    std::vector<RotationSlotInput> rotation_slots;                // []
    std::optional<bool> stagger_by_user;
    bool skip_holidays = true;
    bool skip_approved_leaves = false;
    std::optional<std::string> conflict_policy;
    bool dry_run = false;
    std::string note;  // ""

    static constexpr std::string_view record_name = "BatchScheduleInput";
    static bool decode_json(const Json& j, BatchScheduleInput& out, json_decode::DecodeError& err);
};

// One sheet row of an import. Every text must be a JSON string (number cells are sent as text).
struct ImportScheduleRow {
    std::string employee_key;   // ""
    std::string employee_no;    // ""
    std::string username;       // ""
    std::string employee_name;  // ""
    std::optional<std::uint64_t> row_no;
    std::string work_date;  // required
    std::string shift_key;  // ""
    std::string note;       // ""

    static bool decode_json(const Json& j, ImportScheduleRow& out, json_decode::DecodeError& err);
};

// POST /api/ta/schedules/import.
struct ImportSchedulesInput {
    std::vector<ImportScheduleRow> rows;  // required
    bool dry_run = false;
    std::optional<std::string> conflict_policy;
    bool skip_approved_leaves = false;

    static bool decode_json(const Json& j, ImportSchedulesInput& out, json_decode::DecodeError& err);
};

// One rejected import row, as the import answers it and the rejected-rows workbook takes it back.
struct ImportErrorRow {
    std::uint64_t row_no = 0;  // required
    std::string employee_key;  // ""
    std::string work_date;     // ""
    std::string shift_key;     // ""
    std::string reason;        // required

    static bool decode_json(const Json& j, ImportErrorRow& out, json_decode::DecodeError& err);
};

// POST /api/ta/schedules/import/error-xlsx.
struct ErrorXlsxInput {
    std::vector<ImportErrorRow> errors;  // required
    static bool decode_json(const Json& j, ErrorXlsxInput& out, json_decode::DecodeError& err);
};

}  // namespace tessaro::ta
