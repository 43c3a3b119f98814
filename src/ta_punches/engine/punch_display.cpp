/*
 * Turns a recomputed day into what the terminal shows, says and lights up after a punch. The day's
 * status picks a set of texts, then the terminal's settings decide on the voice, the door and the
 * delivery state. The result is a plain structure, which punch_display_json maps to the reply's
 * keys in a separate step.
 */
#include "ta_punches/engine/punch_display.hpp"

#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/standard_shift.hpp"
#include "ta_punches/engine/text_build.hpp"

namespace tessaro::ta {

using nlohmann::json;

// Drops the dashes of the date and pads the id with zeros: 2024-03-05 with id 42 gives
// "SB-20240305-000042", and id -42 ends in "-00042". Longer ids are not cut.
std::string receipt_number(std::string_view work_date, std::int64_t punch_id) {
    std::string out = "SB-";
    for (char c : work_date)
        if (c != '-') out.push_back(c);
    out.push_back('-');
    std::string digits = std::to_string(punch_id < 0 ? -punch_id : punch_id);
    if (punch_id < 0) out.push_back('-');
    std::size_t width = punch_id < 0 ? 5 : 6;  // the sign takes one place of the six
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
    return out;
}

namespace {

struct StatusTexts {
    std::string subtitle;
    std::string voice;
    std::string_view led;
};

// The tests run in order and the status goes before the direction, which counts only when no
// status matched. An absent day with no late minutes, or a status not named here, therefore gets
// the plain sign-out or sign-in texts. The colour is a view of a literal, so it stays valid after
// the return.
StatusTexts status_texts(std::string_view status, std::int64_t late, const std::string& shift, bool sign_out) {
    if (status == "overtime") return {shift + " · 加班出勤", "辛苦了，加班签到成功", "violet"};
    if (status == "early_leave") return {shift + " · 早退提醒", "签退成功，请注意早退", "amber"};
    if (status == "late" || status == "late_and_early")
        return {cat(shift, " · 迟到 ", late, " 分钟"), cat("签到成功，迟到 ", late, " 分钟"), "amber"};
    if (status == "absent" && late >= 1)
        return {cat(shift, " · 严重迟到 ", late, " 分钟（记缺勤）"), cat("已记录打卡，迟到 ", late, " 分钟"), "amber"};
    if (sign_out) return {shift + " · 签退正常", "签退成功，下班愉快", "green"};
    return {shift + " · 准时签到", "签到成功", "green"};
}

// Continues after each marker in the source text, so a marker inside the inserted text is not
// replaced again. The marker must not be empty, because the search would then never advance.
std::string replace_all(std::string_view text, std::string_view marker, std::string_view with) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(marker, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(with);
        pos = hit + marker.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

json punch_display_json(const PunchDisplay& d) {
    return json{{"accepted", true},
                {"receipt_no", d.receipt_no},
                {"open_door", d.open_door},
                {"relay_ms", d.relay_ms},
                {"signback_enabled", d.signback_enabled},
                {"display_title", d.display_title},
                {"display_subtitle", d.display_subtitle},
                {"voice_text", d.voice_text},
                {"led_color", d.led_color},
                {"punched_time", d.punched_time},
                {"attendance_status", d.attendance_status},
                {"late_minutes", d.late_minutes}};
}

PunchDisplayResult build_punch_display(std::string_view receipt_no, const DayOutcome& day, std::string_view direction,
                                       std::string_view display_name, const std::optional<TerminalDisplay>& terminal,
                                       std::int64_t punched_at) {
    // Without a terminal the defaults of TerminalDisplay apply, so the steps below need no check
    // for a missing one.
    const TerminalDisplay settings = terminal.value_or(TerminalDisplay{});
    const std::int64_t late = day.late_minutes;
    // A day in a locked month carries no shift name, so the standard shift's name stands in.
    const std::string shift = day.shift_name.value_or(std::string(StandardDayShift::name));
    // Any direction other than "out" is worded as a sign-in.
    const bool sign_out = direction == "out";
    StatusTexts texts = status_texts(day.status, late, shift, sign_out);

    // A terminal's own voice template replaces the status voice; "{name}" marks the employee's name.
    std::string spoken = text::trim(settings.signback_voice_template).empty()
                             ? cat(display_name, "，", texts.voice)
                             : replace_all(settings.signback_voice_template, "{name}", display_name);

    PunchDisplay display;
    display.receipt_no = std::string(receipt_no);
    display.open_door = settings.open_door_on_pass;
    // The relay time is zero unless the door is to open, so the two fields cannot contradict each
    // other.
    display.relay_ms = settings.open_door_on_pass ? 3000 : 0;
    display.signback_enabled = settings.signback_enabled;
    display.display_title = cat(sign_out ? "签退成功" : "签到成功", " · ", display_name);
    // Only the subtitle is moved out of the texts; the voice was already used above, and the
    // colour is read below.
    display.display_subtitle = std::move(texts.subtitle);
    // With sign-back off the voice is left empty, even if the terminal has its own template.
    display.voice_text = settings.signback_enabled ? std::move(spoken) : std::string();
    display.led_color = texts.led;
    display.punched_time = format_local_time(punched_at);
    display.attendance_status = day.status;
    display.late_minutes = late;
    // The missing terminal is tested first, since its default settings would otherwise select one
    // of the other two states.
    std::string_view state = !terminal ? "acked" : settings.signback_enabled ? "sent" : "skipped";
    return {std::move(display), state};
}

}  // namespace tessaro::ta
