// The Hikvision event pieces without a network: reading an event's fields, its verify mode, its
// outside event id, and the reading of its time.
#include <gtest/gtest.h>

#include "ta_devices/camera/hik_event.hpp"

namespace tessaro::ta_devices::camera {
namespace {

// A field of the wrong type reads as absent and does not fail the event. The second argument names
// the key that holds the sub type, so an event carrying both minor and subEventType gives 75 or 1
// depending on the caller.
TEST(HikEvent, ReadsEachFieldOnlyInItsOwnType) {
    HikEvent e = read_hik_event(Json{{"employeeNoString", "E1"}, {"cardNo", 123}, {"name", "张三"}, {"time", "t"},
                                     {"serialNo", 88}, {"minor", 75}, {"similarity", 92}, {"currTemperature", 36.5},
                                     {"subEventType", 1}},
                                "minor");
    EXPECT_EQ(e.employee_no, "E1");
    EXPECT_FALSE(e.card_no) << "a number is not a card text";
    EXPECT_EQ(e.name, "张三");
    EXPECT_EQ(e.serial_no, 88);
    EXPECT_EQ(e.sub_type, 75);
    EXPECT_EQ(e.similarity, 92.0f);
    EXPECT_EQ(e.temperature, 36.5f);
    EXPECT_EQ(read_hik_event(Json{{"minor", 75}, {"subEventType", 1}}, "subEventType").sub_type, 1);
    EXPECT_FALSE(read_hik_event(Json{{"serialNo", "88"}}, "minor").serial_no);
    EXPECT_FALSE(read_hik_event(Json{{"serialNo", 88.5}}, "minor").serial_no);
    // 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold, so it must read
    // as absent and not wrap to a negative; the largest value that fits follows.
    EXPECT_FALSE(read_hik_event(Json::parse("{\"serialNo\": 9223372036854775808}"), "minor").serial_no);
    EXPECT_EQ(read_hik_event(Json::parse("{\"serialNo\": 9223372036854775807}"), "minor").serial_no, INT64_MAX);
    EXPECT_FALSE(read_hik_event(Json::array({1, 2}), "minor").name);
}

TEST(HikEvent, VerifyModeEventIdAndDirection) {
    EXPECT_EQ(hik_verify_mode(75), "face");
    EXPECT_EQ(hik_verify_mode(1), "card");
    EXPECT_EQ(hik_verify_mode(38), "fingerprint");
    // An event without a type counts as face.
    EXPECT_EQ(hik_verify_mode(std::nullopt), "face");
    EXPECT_EQ(hik_external_event_id(12, 88), "hik:12:88");
    // Without a serial number there is nothing to tell two events apart, so the id is empty.
    EXPECT_EQ(hik_external_event_id(12, std::nullopt), "");
    EXPECT_EQ(hik_punch_type("out"), "out");
    EXPECT_EQ(hik_punch_type("in"), "in");
    EXPECT_EQ(hik_punch_type("both"), "auto");
}

TEST(HikEvent, TimesReadAsRfc3339WithAnOffset) {
    const std::int64_t t = 1797206400;  // 2026-12-14T00:00:00Z
    EXPECT_EQ(parse_rfc3339_seconds("2026-12-14T08:00:00+08:00"), t);
    EXPECT_EQ(parse_rfc3339_seconds("2026-12-14t00:00:00Z"), t);
    // Fractions are cut off, not rounded: .999 stays in the same second.
    EXPECT_EQ(parse_rfc3339_seconds("2026-12-14 00:00:00.999z"), t);
    // A negative offset is added to reach UTC: 19:30 plus 4:30 is midnight of the next day.
    EXPECT_EQ(parse_rfc3339_seconds("2026-12-13T19:30:00-04:30"), t);
    // Refused are a missing offset or time, an offset without its colon, a trailing blank, a day
    // or hour that does not exist, a point without digits and empty text.
    for (const char* bad : {"2026-12-14T08:00:00", "2026-12-14", "2026-12-14T08:00:00+0800", "2026-12-14T08:00:00+08:00 ",
                            "2026-02-30T08:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T08:00:00.Z", ""})
        EXPECT_FALSE(parse_rfc3339_seconds(bad)) << bad;
}

}  // namespace
}  // namespace tessaro::ta_devices::camera
