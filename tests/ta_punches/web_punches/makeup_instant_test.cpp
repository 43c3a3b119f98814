// The moment of a make-up punch from the typed date and time of day, and every refusal of the two texts.
#include <gtest/gtest.h>

#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/web_punches/makeup_instant.hpp"

namespace tessaro::ta {
namespace {

// An accepted pair of texts gives "", which equals none of the expected messages, so a row that
// should be refused but passes fails the test.
std::string refusal(const Result<std::int64_t>& r) {
    if (r) return "";
    return std::string(std::get<ApiError>(r.error().value).message);
}

TEST(MakeupInstant, TheLocalMomentOfTheTypedTime) {
    // 08:30 at UTC+8 is 00:30 UTC. This one literal pins the time zone, while the table below
    // measures from the local midnight that the clock helper gives.
    EXPECT_EQ(makeup_instant("2024-03-01", "08:30"), 1709253000) << "2024-03-01T00:30:00Z";
    const std::int64_t day = *date_minute_to_timestamp("2024-03-01", 0);
    // Each second value is in seconds after local midnight. Typed seconds are dropped: "08:30:59"
    // gives 30600, not 30659. Single digits and a leading plus are accepted.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"9:5", 9 * 3600 + 5 * 60},  {" 08:30 ", 8 * 3600 + 30 * 60}, {"08:30:59", 8 * 3600 + 30 * 60},
        {"+7:+05", 7 * 3600 + 300}, {"23:59", 23 * 3600 + 59 * 60},  {"00:00", 0},
    };
    for (const auto& [time, offset] : cases) EXPECT_EQ(makeup_instant(" 2024-03-01 ", time), day + offset) << time;
}

TEST(MakeupInstant, TextsThatAreNoDateOrTimeOfDayAreRefused) {
    // "25:75" has both parts wrong and expects the hour's message, so the hour is judged first.
    // 4294967296 is 2^32, which would wrap to hour 0 if it were cut to 32 bits before the range
    // check.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"2024-02-30", "08:30", "补卡日期格式无效"},
        {"2024/03/01", "08:30", "补卡日期格式无效"},
        {"2024-03-01", "0830", "补卡时间须为 HH:MM 格式"},
        {"2024-03-01", "", "补卡时间须为 HH:MM 格式"},
        {"2024-03-01", "08 : 30", "小时无效"},
        {"2024-03-01", "-1:30", "小时无效"},
        {"2024-03-01", ":30", "小时无效"},
        {"2024-03-01", "08:", "分钟无效"},
        {"2024-03-01", "08:3a", "分钟无效"},
        // Out of the clock's range: refused, never moved to 23:59.
        {"2024-03-01", "24:00", "小时无效"},
        {"2024-03-01", "25:75", "小时无效"},
        {"2024-03-01", "23:60", "分钟无效"},
        {"2024-03-01", "4294967296:00", "小时无效"},
    };
    for (const auto& [date, time, message] : cases)
        EXPECT_EQ(refusal(makeup_instant(date, time)), message) << date << " " << time;
}

}  // namespace
}  // namespace tessaro::ta
