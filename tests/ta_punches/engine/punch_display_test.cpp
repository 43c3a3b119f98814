// The terminal's display and sign-back payload, the receipt number, and the anomaly words read back
// from a stored evidence.
#include <gtest/gtest.h>

#include "ta_punches/engine/evidence_flags.hpp"
#include "ta_punches/engine/punch_display.hpp"

namespace tessaro::ta {
namespace {

using nlohmann::json;

// Feeds recomputed days straight into build_punch_display, with no database behind it, and checks
// the display and the sign-back state that it returns together. The status, the late minutes and
// the direction choose the texts and the colour; an optional TerminalDisplay can then replace or
// silence the voice and open the door. The day() and locked() builders supply the days, and the
// table tests stream the row's name into each check so that a broken row can be found. The receipt
// number and the anomaly words are plain functions, tested on their own.
constexpr std::int64_t kAt0905 = 1709514300;  // 2024-03-04 09:05:00 local

TEST(ReceiptNumber, CarriesTheDateAndThePaddedPunchId) {
    // The id is padded to six digits but not cut: 42 becomes 000042, while 1234567 keeps its seven
    // digits, so ids past 999999 still give distinct receipts.
    EXPECT_EQ(receipt_number("2024-03-04", 42), "SB-20240304-000042");
    EXPECT_EQ(receipt_number("2024-03-04", 123456), "SB-20240304-123456");
    EXPECT_EQ(receipt_number("2024-03-04", 1234567), "SB-20240304-1234567");
}

// A recomputed day as the display reads it; without a shift name, as a locked month gives it.
DayOutcome day(std::string status = "normal", std::int32_t late = 0,
               std::optional<std::string> shift = std::nullopt) {
    DayOutcome d;
    d.status = std::move(status);
    d.late_minutes = late;
    d.shift_name = std::move(shift);
    return d;
}

DayOutcome locked(std::string status) {
    // Only the status is handed on, so a locked day has no late minutes and no shift name, and the
    // display must fall back to the standard day's name.
    DayOutcome d = day(std::move(status));
    d.locked = true;
    return d;
}

struct DisplayCase {
    const char* name;
    DayOutcome day;
    std::string direction;
    std::string subtitle, voice, led, status;
    // Wider than the 32-bit minutes that day() takes. The row with 2147483647, the largest 32-bit
    // value, shows that the figure reaches the text and the payload unchanged.
    std::int64_t late;
};

TEST(PunchDisplay, StatusDecidesTheTextsAndTheColour) {
    // The status decides how far the late figure counts: late with 0 minutes still reads as late
    // in amber, whereas absent turns on the figure, 130 giving the severe lateness text in amber
    // and 0 the on-time text in green.
    const DisplayCase cases[] = {
        {"overtime", day("overtime", 0, "早班"), "out", "早班 · 加班出勤", "张三，辛苦了，加班签到成功", "violet",
         "overtime", 0},
        {"early leave", day("early_leave", 0, "早班"), "out", "早班 · 早退提醒", "张三，签退成功，请注意早退", "amber",
         "early_leave", 0},
        {"late", day("late", 12, "早班"), "in", "早班 · 迟到 12 分钟", "张三，签到成功，迟到 12 分钟", "amber", "late",
         12},
        {"late and early", day("late_and_early", 3, "早班"), "out", "早班 · 迟到 3 分钟", "张三，签到成功，迟到 3 分钟",
         "amber", "late_and_early", 3},
        {"absent by lateness", day("absent", 130, "早班"), "in", "早班 · 严重迟到 130 分钟（记缺勤）",
         "张三，已记录打卡，迟到 130 分钟", "amber", "absent", 130},
        {"absent without lateness", day("absent", 0, "早班"), "in", "早班 · 准时签到", "张三，签到成功", "green",
         "absent", 0},
        {"normal sign-out", day("normal", 0, "早班"), "out", "早班 · 签退正常", "张三，签退成功，下班愉快", "green",
         "normal", 0},
        {"a field punch reads as an arrival", day("normal", 0, "早班"), "field", "早班 · 准时签到", "张三，签到成功",
         "green", "normal", 0},
        {"a locked month without record", locked("locked_empty"), "in", "标准白班 · 准时签到", "张三，签到成功", "green",
         "locked_empty", 0},
        {"the same for a sign-out", locked("locked_empty"), "out", "标准白班 · 签退正常", "张三，签退成功，下班愉快",
         "green", "locked_empty", 0},
        {"a day without a shift name shows the standard day", day(), "in", "标准白班 · 准时签到", "张三，签到成功",
         "green", "normal", 0},
        {"a late day of no whole minute", day("late"), "in", "标准白班 · 迟到 0 分钟", "张三，签到成功，迟到 0 分钟",
         "amber", "late", 0},
        {"the widest late figure", day("late", 2147483647), "in", "标准白班 · 迟到 2147483647 分钟",
         "张三，签到成功，迟到 2147483647 分钟", "amber", "late", 2147483647},
    };
    for (const auto& c : cases) {
        auto [d, state] = build_punch_display("SB-20240304-000042", c.day, c.direction, "张三", std::nullopt, kAt0905);
        EXPECT_EQ(d.display_subtitle, c.subtitle) << c.name;
        EXPECT_EQ(d.voice_text, c.voice) << c.name;
        EXPECT_EQ(d.led_color, c.led) << c.name;
        EXPECT_EQ(d.attendance_status, c.status) << c.name;
        EXPECT_EQ(d.late_minutes, c.late) << c.name;
        // The title looks at the direction alone, so a field punch gets the arrival title and a
        // late or absent day does not alter it.
        EXPECT_EQ(d.display_title, c.direction == "out" ? "签退成功 · 张三" : "签到成功 · 张三") << c.name;
        // With no terminal given the state is acked; sent and skipped need a terminal, as the
        // template test shows.
        EXPECT_EQ(state, "acked") << c.name;
    }
}

TEST(PunchDisplay, WithoutTerminalTheDoorStaysShut) {
    auto [d, state] = build_punch_display("SB-20240304-000042", day(), "in", "李四", std::nullopt, kAt0905);
    // Both sides are compared as JSON values, so key order and spacing do not matter, but a
    // missing or additional key fails.
    EXPECT_EQ(punch_display_json(d), json::parse(R"({"accepted":true,"attendance_status":"normal","display_subtitle":"标准白班 · 准时签到",
        "display_title":"签到成功 · 李四","late_minutes":0,"led_color":"green","open_door":false,
        "punched_time":"09:05:00","receipt_no":"SB-20240304-000042","relay_ms":0,"signback_enabled":true,
        "voice_text":"李四，签到成功"})"));
    EXPECT_EQ(state, "acked");
}

struct VoiceCase {
    const char* name;
    // Its three values are, in order, whether the door opens, whether sign-back is on, and the
    // voice template.
    TerminalDisplay terminal;
    std::string direction;
    std::string voice;
    std::string state;
};

TEST(PunchDisplay, TheTerminalsTemplateIsSpoken) {
    // The day is late so that its own voice text names the 12 minutes; that tells a spoken
    // template from the fallback to the status text.
    DayOutcome late = day("late", 12);
    const VoiceCase cases[] = {
        {"the default template", {false, true, "{name}，签到成功"}, "in", "王五，签到成功", "sent"},
        {"the default template on a sign-out", {false, true, "{name}，签到成功"}, "out", "王五，签到成功", "sent"},
        {"a template without the name", {false, true, "欢迎光临"}, "in", "欢迎光临", "sent"},
        {"the name twice", {false, true, "{name}{name}"}, "in", "王五王五", "sent"},
        {"a blank template speaks the status", {false, true, "  "}, "in", "王五，签到成功，迟到 12 分钟", "sent"},
        {"sign-back off on the terminal", {false, false, "{name}，签到成功"}, "in", "", "skipped"},
    };
    for (const auto& c : cases) {
        auto [d, state] = build_punch_display("SB-1", late, c.direction, "王五", c.terminal, kAt0905);
        EXPECT_EQ(d.voice_text, c.voice) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
        EXPECT_EQ(d.signback_enabled, c.terminal.signback_enabled) << c.name;
        // The template and the sign-back switch act on the voice only; the subtitle keeps telling
        // the status, even in the silent row.
        EXPECT_EQ(d.display_subtitle, "标准白班 · 迟到 12 分钟") << c.name;
    }
}

TEST(PunchDisplay, AnOpeningTerminalHoldsTheRelay) {
    auto [d, state] = build_punch_display("SB-1", day(), "in", "王五", TerminalDisplay{true, true, ""}, kAt0905);
    EXPECT_EQ(d.open_door, true);
    // The relay time goes with the door flag: 3000 here, against 0 when no terminal is given.
    EXPECT_EQ(d.relay_ms, 3000);
    EXPECT_EQ(state, "sent");
}

TEST(AnomalyFlags, ReadTheTextsOfTheStoredArray) {
    // Entries that are not strings are skipped and the others keep their order. A text in place of
    // the array, a missing key, an array at the top and a null document each give an empty list.
    EXPECT_EQ(anomaly_flags_of(json::parse(R"({"anomaly_flags":["late",3,"away_exceeded",null]})")),
              (std::vector<std::string>{"late", "away_exceeded"}));
    EXPECT_TRUE(anomaly_flags_of(json::parse(R"({"anomaly_flags":"late"})")).empty());
    EXPECT_TRUE(anomaly_flags_of(json::parse(R"({"other":[]})")).empty());
    EXPECT_TRUE(anomaly_flags_of(json::parse(R"(["late"])")).empty());
    EXPECT_TRUE(anomaly_flags_of(json()).empty());
}

}  // namespace
}  // namespace tessaro::ta
