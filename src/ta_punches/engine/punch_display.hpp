#pragma once
// What a terminal shows, speaks and does after a punch: the receipt number, the title and status line,
// the spoken confirmation, the door relay and the LED colour, with the day's status as the recompute
// gave it; and the terminal sign-back state stored beside it. Built the same way for every source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaro::ta {

// "SB-" + the work date without hyphens + "-" + the punch id, zero-padded to at least six digits.
std::string receipt_number(std::string_view work_date, std::int64_t punch_id);

// The capturing terminal's display settings (from its row of attendance_native.devices).
struct TerminalDisplay {
    bool open_door_on_pass = false;
    bool signback_enabled = true;
    std::string signback_voice_template;
};

struct PunchDisplayResult {
    nlohmann::json display;               // the PunchDisplay object
    std::string_view device_signback_status;  // "acked" without terminal, else "sent" or "skipped"
};

// `day_result` is the recompute's JSON answer; only "status", "late_minutes" and "shift_name" are
// read. `direction` is the stored punch direction ("out" gives the sign-out texts). Reads nothing else.
PunchDisplayResult build_punch_display(std::string_view receipt_no, const nlohmann::json& day_result,
                                       std::string_view direction, std::string_view display_name,
                                       const std::optional<TerminalDisplay>& terminal, std::int64_t punched_at);

}  // namespace tessaro::ta
