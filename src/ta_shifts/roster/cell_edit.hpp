#pragma once
// The single-cell editor of the roster grid: one employee's roster on one date or on up to 62 dates
// picked in the grid, set to a shift (optionally with a custom working window), marked as rest days
// or cleared, in one transaction with the source 'manual'; then every changed day not after today is
// evaluated again through the day engine, and one audit row is written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/json_decode.hpp"
#include "core/http/request.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

inline constexpr std::size_t kMaxCellDates = 62;

struct ScheduleCellInput {
    std::int32_t user_id = 0;
    std::string work_date;                 // used when apply_dates is empty
    std::vector<std::string> apply_dates;  // default []
    std::optional<std::int64_t> shift_id;
    bool is_rest_day = false;
    bool clear = false;
    std::string note;  // default ""
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;

    static constexpr std::string_view record_name = "ScheduleCellInput";
    static bool decode_json(const Json& j, ScheduleCellInput& out, json_decode::DecodeError& err);
};

// The custom window as stored: none on a rest day; a start or end outside 0..1439 is dropped, the
// flexible minutes are brought into 0..240, and an unstated crossing of midnight is derived from a
// full window (an end not after its start crosses).
struct CustomWindow {
    std::optional<std::int32_t> start;
    std::optional<std::int32_t> end;
    std::optional<std::int32_t> flexible;
    std::optional<bool> crosses;

    bool operator==(const CustomWindow&) const = default;
};
CustomWindow normalize_custom_window(const ScheduleCellInput& input);

// PUT /api/ta/schedules/cell. Dates are stored in their canonical "YYYY-MM-DD" form ("2025-6-2" and
// "2025-06-02" are one date), so the engine, the grid and the range tests all find them.
Result<http::Response> update_schedule_cell(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
