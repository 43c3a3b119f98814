#pragma once
// What a terminal shows, speaks and does after a punch: the receipt number, the title and status line,
// the spoken confirmation, the door relay and the LED colour, with the day's status as the recompute
// gave it; and the terminal sign-back state stored beside it. Built the same way for every source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ta_punches/engine/day_outcome.hpp"

namespace tessaro::ta {

// "SB-" + the work date without hyphens + "-" + the punch id, zero-padded to at least six digits.
std::string receipt_number(std::string_view work_date, std::int64_t punch_id);

// The capturing terminal's display settings (from its row of attendance_native.devices).
struct TerminalDisplay {
    bool open_door_on_pass = false;
    bool signback_enabled = true;
    std::string signback_voice_template;
};

// The PunchDisplay of a punch: what the terminal is told, and what is stored with the punch.
struct PunchDisplay {
    std::string receipt_no;
    bool open_door = false;
    std::int32_t relay_ms = 0;
    bool signback_enabled = true;
    std::string display_title;
    std::string display_subtitle;
    std::string voice_text;
    std::string_view led_color;
    std::string punched_time;  // local "HH:MM:SS"
    std::string attendance_status;
    std::int64_t late_minutes = 0;
};

// The PunchDisplay object (with "accepted": true), as terminals receive it and the punch stores it.
nlohmann::json punch_display_json(const PunchDisplay& display);

struct PunchDisplayResult {
    PunchDisplay display;
    std::string_view device_signback_status;  // "acked" without terminal, else "sent" or "skipped"
};

// From the recompute's outcome only the status, the late minutes and the shift name are read (a day
// without a shift name shows the standard day's). `direction` is the stored punch direction ("out"
// gives the sign-out texts). Reads nothing else.
PunchDisplayResult build_punch_display(std::string_view receipt_no, const DayOutcome& day, std::string_view direction,
                                       std::string_view display_name, const std::optional<TerminalDisplay>& terminal,
                                       std::int64_t punched_at);

}  // namespace tessaro::ta
