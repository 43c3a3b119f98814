#pragma once
// The short texts operators read for roster cells: a working window "09:00-18:00" (with "+1 " before
// an end on the next day), and the label of one planned or stored cell in the previews of the batch
// fill and the workbook import ("休", "未排班", the shift's name, or the name with its window).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessaro::ta {

// The shifts a label may name, by id.
struct LabelShift {
    std::string name;
    std::int32_t start_minute = 0;
    std::int32_t end_minute = 0;
};
using LabelShifts = std::unordered_map<std::int64_t, LabelShift>;

// Minutes are brought into 0..1439 first (-60 is 23:00, 1500 is 01:00).
std::string format_minute_range(std::int32_t start_minute, std::int32_t end_minute, bool next_day);

// A shift missing from the catalogue is named "班次" and takes 09:00-18:00 for the times the cell
// leaves out; without a custom crossing flag the window crosses when its end is not after its start.
std::string format_schedule_cell_label(bool is_rest_day, std::optional<std::int64_t> shift_id,
                                       std::optional<std::int32_t> custom_start_minute,
                                       std::optional<std::int32_t> custom_end_minute,
                                       std::optional<bool> custom_crosses_midnight, const LabelShifts& shifts);

}  // namespace tessaro::ta
