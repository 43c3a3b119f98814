#pragma once
// What a batch fill's mode makes of one roster cell (one employee on one date): a value to assign,
// the removal of the stored cell, or no change. Pure: the caller loads the default shift, the
// holiday kind of the date and, for the copy modes, the source cell, and compares the answer with
// the stored cell itself.
//
// Modes (already trimmed and lower-cased): "once", "daily", "fixed_shift" (the default shift every
// day), "clear", "weekly" and "weekdays_only" (weekday patterns over weeks counted from the first
// planned date, with alternating or spaced weeks), "cycle" and "rotate" (rotations, "rotate" offset by
// the employee's place unless told not to), "copy_prev_week" and "copy_prev_month" (the cell 7 or 28
// days earlier). Any other mode keeps every cell.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ta_shifts/roster/bulk_input.hpp"
#include "ta_shifts/roster/cell_edit.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

struct BatchCellPlan {
    enum class Kind { Assign, Clear, Keep };
    Kind kind = Kind::Keep;
    ScheduleCellValue value;  // Assign only

    static BatchCellPlan assign(ScheduleCellValue v) { return {Kind::Assign, std::move(v)}; }
    static BatchCellPlan clear() { return {Kind::Clear, {}}; }
    static BatchCellPlan keep() { return {Kind::Keep, {}}; }
};

// One cell's place in the batch.
struct BatchCellPlace {
    LocalDate date;
    LocalDate first_date;      // the first planned date
    std::size_t date_index = 0;      // among the planned dates, from 0
    std::size_t employee_index = 0;  // in the batch's employee order, from 0
    std::optional<std::string_view> holiday_kind;  // the date's holiday row: "holiday", "workday_override", ...
    const ScheduleCellValue* copy_source = nullptr;  // the copy modes' source cell, if any
};

// Start and end stay only within 0..1439, flexible minutes are brought into 0..240, and an unstated
// crossing of midnight follows from a full window (crosses when the start is not before the end).
CustomWindow normalize_custom_window(std::optional<std::int32_t> start, std::optional<std::int32_t> end,
                                     std::optional<std::int32_t> flexible, std::optional<bool> crosses);

BatchCellPlan plan_batch_cell(std::string_view mode, const BatchScheduleInput& input,
                              std::optional<std::int64_t> default_shift, const BatchCellPlace& place);

}  // namespace tessaro::ta
