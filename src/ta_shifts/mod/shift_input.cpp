/*
 * Turns the JSON body of a shift into the values to store, in two steps. decode_json reads the
 * body into ShiftFields, where an absent key stays visible, and fills the gaps with the defaults
 * of ShiftInput. normalize_shift_input then works on a copy and corrects values silently instead
 * of refusing them. Checks for an empty code or name belong after the second step, because
 * trimming can empty a text that was sent.
 */
#include "ta_shifts/mod/shift_input.hpp"

#include <algorithm>
#include <tuple>

#include "core/text.hpp"
#include "ta_shifts/mod/ascii_case.hpp"
#include "ta_shifts/body_defaults.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

using OptInt = std::optional<std::int32_t>;
using OptBool = std::optional<bool>;
using OptText = std::optional<std::string>;

// The plain members must be in the body; the optional ones may be missing, and decode_json then
// supplies their default.
struct ShiftFields {
    std::string code;
    std::string name;
    OptText name_en;
    OptText color_token;
    std::int32_t start_minute = 0;
    std::int32_t end_minute = 0;
    OptBool crosses_midnight;
    OptInt break_minutes;
    OptInt grace_late_minutes;
    OptInt grace_early_minutes;
    OptInt absent_after_minutes;
    OptInt flexible_minutes;
    OptInt min_work_minutes;
    OptBool require_sign_out;
    OptInt auto_overtime_after_minutes;
    OptBool is_default;
    OptBool enabled;
    OptInt capture_start_minute;
    OptInt capture_end_minute;
    TESSARO_FIELDS(ShiftFields, code, name, name_en, color_token, start_minute, end_minute, crosses_midnight,
                   break_minutes, grace_late_minutes, grace_early_minutes, absent_after_minutes, flexible_minutes,
                   min_work_minutes, require_sign_out, auto_overtime_after_minutes, is_default, enabled,
                   capture_start_minute, capture_end_minute)
};

// Both ends are kept, 0 and 1439 (23:59); -1 or 1440 turns into no value instead of being moved to
// the nearest valid minute.
OptInt minute_of_day_or_none(const OptInt& m) {
    if (m && *m >= 0 && *m <= 1439) return m;
    return std::nullopt;
}

}  // namespace

bool ShiftInput::decode_json(const Json& j, ShiftInput& out, json_decode::DecodeError& err) {
    // Null is refused here because ShiftFields would read it as an absent key and the default
    // would replace it unnoticed. The two capture minutes are left out of the list, since for them
    // null is a real value. A new optional field with a default needs an entry here, in
    // ShiftFields and in the copying below.
    if (!refuse_null_keys(j,
                          {{"name_en", "a string"},
                           {"color_token", "a string"},
                           {"crosses_midnight", "a boolean"},
                           {"break_minutes", "i32"},
                           {"grace_late_minutes", "i32"},
                           {"grace_early_minutes", "i32"},
                           {"absent_after_minutes", "i32"},
                           {"flexible_minutes", "i32"},
                           {"min_work_minutes", "i32"},
                           {"require_sign_out", "a boolean"},
                           {"auto_overtime_after_minutes", "i32"},
                           {"is_default", "a boolean"},
                           {"enabled", "a boolean"}},
                          err))
        return false;
    ShiftFields f;
    if (!json_decode::decode_record(j, f, err)) return false;
    // A default-constructed ShiftInput supplies the fallbacks, so the defaults are written only
    // once, in the struct's member initialisers.
    ShiftInput d;
    out.code = std::move(f.code);
    out.name = std::move(f.name);
    out.name_en = f.name_en.value_or(d.name_en);
    out.color_token = f.color_token.value_or(d.color_token);
    out.start_minute = f.start_minute;
    out.end_minute = f.end_minute;
    out.crosses_midnight = f.crosses_midnight.value_or(d.crosses_midnight);
    out.break_minutes = f.break_minutes.value_or(d.break_minutes);
    out.grace_late_minutes = f.grace_late_minutes.value_or(d.grace_late_minutes);
    out.grace_early_minutes = f.grace_early_minutes.value_or(d.grace_early_minutes);
    out.absent_after_minutes = f.absent_after_minutes.value_or(d.absent_after_minutes);
    out.flexible_minutes = f.flexible_minutes.value_or(d.flexible_minutes);
    out.min_work_minutes = f.min_work_minutes.value_or(d.min_work_minutes);
    out.require_sign_out = f.require_sign_out.value_or(d.require_sign_out);
    out.auto_overtime_after_minutes = f.auto_overtime_after_minutes.value_or(d.auto_overtime_after_minutes);
    out.is_default = f.is_default.value_or(d.is_default);
    out.enabled = f.enabled.value_or(d.enabled);
    // Copied without a fallback: absent and null both mean that no capture minute is set.
    out.capture_start_minute = f.capture_start_minute;
    out.capture_end_minute = f.capture_end_minute;
    return true;
}

ShiftInput normalize_shift_input(const ShiftInput& in) {
    ShiftInput s = in;
    // " a1 " becomes "A1", so codes that differ only in ASCII case or outer spaces are the same
    // code by the time they reach the database.
    s.code = upper_ascii(text::trim(in.code));
    s.name = text::trimmed(in.name);
    s.name_en = text::trimmed(in.name_en);
    s.color_token = std::string(normalize_color_token(in.color_token));
    // A value outside its range moves to the nearer end: a break of 500 is stored as 360 and one
    // of -5 as 0.
    s.break_minutes = std::clamp(in.break_minutes, 0, 360);
    s.grace_late_minutes = std::clamp(in.grace_late_minutes, 0, 240);
    s.grace_early_minutes = std::clamp(in.grace_early_minutes, 0, 240);
    // The lower end here is 15 and for min_work_minutes 60, so a sent 0 does not switch these two
    // settings off; it is raised to 15 or 60.
    s.absent_after_minutes = std::clamp(in.absent_after_minutes, 15, 720);
    s.flexible_minutes = std::clamp(in.flexible_minutes, 0, 240);
    s.min_work_minutes = std::clamp(in.min_work_minutes, 60, 1440);
    s.auto_overtime_after_minutes = std::clamp(in.auto_overtime_after_minutes, 0, 240);
    s.capture_start_minute = minute_of_day_or_none(in.capture_start_minute);
    s.capture_end_minute = minute_of_day_or_none(in.capture_end_minute);
    return s;
}

}  // namespace tessaro::ta
