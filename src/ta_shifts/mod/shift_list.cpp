/*
 * Loads an organisation's shifts into ShiftRow values and renders them as JSON. list_shifts copies
 * the columns by position, and shift_row_json adds the labels, which are worked out from the
 * minutes at that moment and not stored. The loading and the rendering are separate, so a caller
 * can use the rows without the JSON.
 */
#include "ta_shifts/mod/shift_list.hpp"

#include <tuple>

#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

// The column order is a contract with list_shifts, which reads by position. In PostgreSQL true
// sorts above false, so DESC puts the default shift first.
constexpr std::string_view kSelectShifts = R"sql(
SELECT id, code, name, name_en, color_token, start_minute, end_minute, crosses_midnight, break_minutes,
       grace_late_minutes, grace_early_minutes, absent_after_minutes, flexible_minutes, min_work_minutes,
       require_sign_out, auto_overtime_after_minutes, is_default, enabled, capture_start_minute, capture_end_minute
FROM attendance_native.shifts
WHERE org_num = $1::int4
ORDER BY is_default DESC, id
)sql";

using OptInt = std::optional<std::int32_t>;

// A missing capture minute is answered as null, while its label, from the next function, is an
// empty string, so the label is always text.
Json optional_minute(const OptInt& m) { return m ? Json(*m) : Json(nullptr); }
std::string optional_label(const OptInt& m) { return m ? format_minute_of_day(*m) : std::string(); }

}  // namespace

std::string ShiftRow::start_label() const { return format_minute_of_day(start_minute); }

// The end is a minute of its own day, not a count running on from the start day: with the midnight
// flag set, 390 is 6 * 60 + 30 and reads "+1 06:30". The prefix follows the flag alone; start and
// end are not compared.
std::string ShiftRow::end_label() const {
    return (crosses_midnight ? "+1 " : "") + format_minute_of_day(end_minute);
}

Result<std::vector<ShiftRow>> list_shifts(const db::DbPool& pool, std::int32_t org_num) {
    // The type list, the names bound in the loop and the members of ShiftRow all follow the order
    // of kSelectShifts. Many neighbours share the type int32, so swapping two of them in one place
    // would still compile and put the values under the wrong names. A new column has to be added
    // at the same position in all four.
    TRY(auto rows, (pool.query<std::int64_t, std::string, std::string, std::string, std::string, std::int32_t,
                               std::int32_t, bool, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t, std::int32_t, bool, std::int32_t, bool, bool, OptInt, OptInt>(
                       kSelectShifts, org_num)));
    std::vector<ShiftRow> shifts;
    shifts.reserve(rows.size());
    for (auto& r : rows) {
        auto& [id, code, name, name_en, color, start, end, crosses, brk, late, early, absent, flexible, min_work,
               sign_out, overtime, is_default, enabled, capture_start, capture_end] = r;
        // The texts are moved out of the result row, which is not read again afterwards.
        shifts.push_back(ShiftRow{id, std::move(code), std::move(name), std::move(name_en), std::move(color), start,
                                  end, crosses, brk, late, early, absent, flexible, min_work, sign_out, overtime,
                                  is_default, enabled, capture_start, capture_end});
    }
    return shifts;
}

// The keys are written by name, so their order here is free, unlike the positional reading above.
// Both the raw minutes and the labels are answered, so a client can edit the one and show the
// other.
Json shift_row_json(const ShiftRow& s) {
    return Json{{"id", s.id},
                {"code", s.code},
                {"name", s.name},
                {"name_en", s.name_en},
                {"color_token", s.color_token},
                {"start_minute", s.start_minute},
                {"end_minute", s.end_minute},
                {"start_label", s.start_label()},
                {"end_label", s.end_label()},
                {"capture_start_minute", optional_minute(s.capture_start_minute)},
                {"capture_end_minute", optional_minute(s.capture_end_minute)},
                {"capture_start_label", optional_label(s.capture_start_minute)},
                {"capture_end_label", optional_label(s.capture_end_minute)},
                {"crosses_midnight", s.crosses_midnight},
                {"break_minutes", s.break_minutes},
                {"grace_late_minutes", s.grace_late_minutes},
                {"grace_early_minutes", s.grace_early_minutes},
                {"absent_after_minutes", s.absent_after_minutes},
                {"flexible_minutes", s.flexible_minutes},
                {"min_work_minutes", s.min_work_minutes},
                {"auto_overtime_after_minutes", s.auto_overtime_after_minutes},
                {"require_sign_out", s.require_sign_out},
                {"is_default", s.is_default},
                {"enabled", s.enabled}};
}

Json shift_rows_json(const std::vector<ShiftRow>& rows) {
    // Without shifts the answer is an empty array, not null.
    Json items = Json::array();
    for (const auto& r : rows) items.push_back(shift_row_json(r));
    return items;
}

}  // namespace tessaro::ta
