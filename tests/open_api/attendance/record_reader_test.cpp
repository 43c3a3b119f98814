// The refusals of the open attendance routes' request reader, through the real server: each malformed
// body or query is refused with its exact plain text before the key is looked at, and nothing is
// stored. Also what the reader accepts that a stricter one would not (aliases, the array form, keys
// of the caller's own).
#include <gtest/gtest.h>

#include "open_attendance_fixture.hpp"

namespace tessaro::testing {
namespace {

// Adds nothing to its base; the name only groups the tests. Each test makes its own organisation
// and key, then sends raw text with open_raw, because truncated JSON, repeated keys and missing
// content types cannot be built from a Json value. Refusals are compared with the answer's text,
// while accepted bodies are checked against the stored rows.
class OpenRecordReader : public OpenAttendanceTest {};

// Starts the 400 answers: text that is not JSON, and also arrays with more elements than the
// target type has fields.
constexpr std::string_view kParse = "Failed to parse the request body as JSON: ";
// Starts the 422 answers: well-formed JSON whose fields or types do not fit, including arrays that
// are too short.
constexpr std::string_view kShape = "Failed to deserialize the JSON body into the target type: ";

// Puts the 422 beginning before a detail, so a row of the table spells out only the path and the
// reason. Both views are made strings first, because two string_views cannot be joined with +.
std::string shape(std::string_view detail) { return std::string(kShape) + std::string(detail); }

// Sends every row of one table with the same valid key and compares status, text and content type.
// Since no request may store anything, the rows do not depend on their order, and the counts at
// the end cover all of them at once.
TEST_F(OpenRecordReader, RefusesMalformedBodiesWithTheReadersTexts) {
    Org o = make_attendance_org();
    // One request and its expected refusal. The GET rows leave content_type and body empty because
    // their fault is in the query. `prefix` defaults to false, so a row asks for the looser
    // comparison only where the parser's own wording after the beginning is left open.
    struct Case {
        const char* method;
        std::string path;
        std::string content_type;
        std::string body;
        int status;
        std::string text;  // the whole answer, or its beginning when `prefix`
        bool prefix = false;
    };
    // This test itself registers no device T1, and the heartbeat rows still expect the body's
    // fault rather than an answer about the device.
    const std::string groups = "/api/open/v1/attendance/groups", shifts = "/api/open/v1/attendance/shifts",
                      batch = "/api/open/v1/attendance/punches/batch", holidays = "/api/open/v1/attendance/holidays",
                      reg = "/api/open/v1/attendance/devices/register",
                      beat = "/api/open/v1/attendance/devices/T1/heartbeat",
                      schedules = "/api/open/v1/attendance/schedules";
    const std::string json = "application/json";
    // An array of twenty nulls, one more than the 19 elements of OpenPunchItem. The row using it
    // expects 400 with the parse text, whereas a list that is too short gets 422.
    std::string twenty = "[";
    // The comma goes before each element but the first, so the text stays valid JSON and only its
    // length is at fault.
    for (int i = 0; i < 20; ++i) twenty += std::string(i ? "," : "") + "null";
    twenty += "]";
    // Numbers sit just past their limits: 2147483648 is one above the largest i32, and 65537
    // blanks are one byte over 64 KiB. A body of 5,000,002 bytes lies between 4 MiB (4,194,304)
    // and 8 MiB (8,388,608), so the batch path reads it and the single punch path answers 413.
    // Aliases fill one field, so two of them in one object are a duplicate reported under the
    // field's main name: "timestamp" with "occurred_at" gives `punched_at`. Aliases differ by
    // route: "rows" stands for "items" in schedules but not in holidays.
    const Case cases[] = {
        {"POST", groups, "", R"({"name":"a"})", 415, "Expected request with `Content-Type: application/json`"},
        {"POST", groups, "text/plain", R"({"name":"a"})", 415, "Expected request with `Content-Type: application/json`"},
        {"POST", groups, json, R"({"name":"a"} x)", 400, std::string(kParse), true},
        {"POST", groups, json, R"({"name":)", 400, std::string(kParse), true},
        {"POST", groups, json, "{}", 422, shape("missing field `name`")},
        {"POST", groups, json, R"("group")", 422, shape("invalid type: string \"group\", expected struct OpenGroupInput")},
        {"POST", groups, json, R"({"name":"a","workdays":null})", 422,
         shape("workdays: invalid type: null, expected a sequence")},
        {"POST", groups, json, R"({"name":"a","enabled":null})", 422,
         shape("enabled: invalid type: null, expected a boolean")},
        {"POST", groups, json, R"({"name":"a","department_ids":[3000000000]})", 422,
         shape("department_ids[0]: invalid value: integer `3000000000`, expected i32")},
        {"POST", groups, json, R"({"name":"a","name":"b"})", 422, shape("duplicate field `name`")},
        {"POST", shifts, json, R"({"code":"D","name":"白班","start_minute":540})", 422,
         shape("missing field `end_minute`")},
        {"POST", shifts, json, R"({"name":"白班","start_minute":540})", 422, shape("missing field `code`")},
        {"POST", shifts, json, R"({"code":"D","name":"n","start_minute":1.5,"end_minute":2})", 422,
         shape("start_minute: invalid type: floating point `1.5`, expected i32")},
        {"POST", shifts, json, R"({"code":"D","name":"n","start_minute":1,"end_minute":2,"break_minutes":null})", 422,
         shape("break_minutes: invalid type: null, expected i32")},
        {"POST", shifts, json, std::string(65537, ' '), 413, "Failed to buffer the request body: length limit exceeded"},
        {"POST", batch, json, "{}", 422, shape("missing field `items`")},
        // The punch paths have larger limits of their own: 4 MiB for one punch, 8 MiB for a batch.
        {"POST", batch, json, "{}" + std::string(5'000'000, ' '), 422, shape("missing field `items`")},
        {"POST", "/api/open/v1/attendance/punches", json, "{}" + std::string(5'000'000, ' '), 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"POST", batch, json, "[]", 422, shape("invalid length 0, expected struct OpenBatchPunchesInput with 1 element")},
        {"POST", batch, json, "[[],[]]", 400,
         std::string(kParse) + "invalid length 2, expected struct OpenBatchPunchesInput with 1 element"},
        {"POST", batch, json, R"({"items":[],"punches":[]})", 422, shape("duplicate field `items`")},
        {"POST", batch, json, R"({"events":[],"punches":[]})", 422, shape("duplicate field `items`")},
        {"POST", batch, json, R"({"items":[{"timestamp":1,"occurred_at":2}]})", 422,
         shape("items[0]: duplicate field `punched_at`")},
        {"POST", batch, json, R"({"items":[{},{"employee_no":5}]})", 422,
         shape("items[1].employee_no: invalid type: integer `5`, expected a string")},
        {"POST", batch, json, R"({"items":[{"user_id":"5"}]})", 422,
         shape("items[0].user_id: invalid type: string \"5\", expected i32")},
        {"POST", batch, json, R"({"items":[{"user_id":1.0}]})", 422,
         shape("items[0].user_id: invalid type: floating point `1.0`, expected i32")},
        {"POST", batch, json, R"({"items":[{"user_id":2147483648}]})", 422,
         shape("items[0].user_id: invalid value: integer `2147483648`, expected i32")},
        {"POST", batch, json, R"({"items":[{"note":null}]})", 422,
         shape("items[0].note: invalid type: null, expected a string")},
        {"POST", batch, json, R"({"items":[{"direction":3}]})", 422,
         shape("items[0].direction: invalid type: integer `3`, expected a string")},
        {"POST", batch, json, R"({"items":[)" + twenty + "]}", 400,
         std::string(kParse) + "items[0]: invalid length 20, expected struct OpenPunchItem with 19 elements"},
        {"POST", holidays, json, R"({"items":[{}]})", 422, shape("items[0]: missing field `holiday_date`")},
        {"POST", holidays, json, R"({"items":[{"date":"2026-01-01"}]})", 422, shape("items[0]: missing field `name`")},
        {"POST", holidays, json, R"({"items":[{"date":"2026-01-01","holiday_date":"2026-01-02","name":"n"}]})", 422,
         shape("items[0]: duplicate field `holiday_date`")},
        {"POST", holidays, json, R"({"rows":[]})", 422, shape("missing field `items`")},
        {"POST", holidays, json, R"({"items":[["2026-01-01"]]})", 422,
         shape("items[0]: invalid length 1, expected struct OpenHolidayItem with 4 elements")},
        {"POST", holidays, json, R"({"items":[{"date":"2026-01-01","name":null}]})", 422,
         shape("items[0].name: invalid type: null, expected a string")},
        {"POST", reg, json, R"({"device_code":"T1"})", 422, shape("missing field `name`")},
        {"POST", reg, json, R"(["T1"])", 422, shape("invalid length 1, expected struct OpenRegisterDeviceInput with 14 elements")},
        {"POST", beat, json, "[null,null,null,null,null]", 422,
         shape("invalid length 5, expected struct OpenDeviceHeartbeatInput with 6 elements")},
        {"POST", beat, json, R"({"synced_face_rev":"7"})", 422,
         shape("synced_face_rev: invalid type: string \"7\", expected i64")},
        {"POST", schedules, json, R"({"items":[[null,null,null,null,null]]})", 422,
         shape("items[0]: invalid length 5, expected struct OpenScheduleRow with 11 elements")},
        {"POST", schedules, json, R"({"rows":[],"schedules":[]})", 422, shape("duplicate field `items`")},
        {"POST", schedules, json, R"({"items":[{"date":"2030-01-01","shift_id":"5"}]})", 422,
         shape("items[0].shift_id: invalid type: string \"5\", expected i64")},
        {"POST", schedules, json, R"({"items":[{"date":"2030-01-01","is_rest_day":null}]})", 422,
         shape("items[0].is_rest_day: invalid type: null, expected a boolean")},
        {"POST", schedules, json, R"({"items":[{"shift_code":"DAY"}]})", 422, shape("items[0]: missing field `work_date`")},
        {"GET", schedules + "?page=abc", "", "", 400, "Failed to deserialize query string: invalid digit found in string"},
        {"PUT", groups + "/abc", json, R"({"name":"a"})", 400, "Invalid URL: Cannot parse `abc` to a `i64`"},
        {"PUT", groups + "/1", json, "{}", 422, shape("missing field `name`")},
        {"GET", holidays + "?year=abc", "", "", 400, "Failed to deserialize query string: invalid digit found in string"},
        {"GET", holidays + "?year=1&year=2", "", "", 400, "Failed to deserialize query string: duplicate field `year`"},
    };
    // A failed row does not stop the loop, since the checks are EXPECTs; one run shows every text
    // that has changed.
    for (const Case& c : cases) {
        // Names the row in a failure message. The body is cut to 80 characters because some rows
        // carry millions of blanks.
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.substr(0, 80));
        auto r = open_raw(o.key, c.method, c.path, c.content_type, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        // Only the two bodies that are not valid JSON take this branch; the other rows must match
        // to the last character.
        if (c.prefix)
            EXPECT_TRUE(r.body.starts_with(c.text)) << r.body;
        else
            EXPECT_EQ(r.body, c.text);
        // Refusals by the reader are plain text, not the JSON error object of the routes.
        // Comparing the beginning lets a charset parameter follow.
        EXPECT_TRUE(r.header("content-type").starts_with("text/plain")) << r.header("content-type");
    }
    // The counts are limited to this organisation, so rows left by other tests do not matter. A
    // refused batch must leave no part of itself behind either.
    EXPECT_EQ(count("FROM attendance_native.attendance_groups WHERE org_num = " + std::to_string(o.org.num)), 0);
    EXPECT_EQ(count("FROM attendance_native.punches WHERE org_num = " + std::to_string(o.org.num)), 0);
    EXPECT_EQ(count("FROM attendance_native.holidays WHERE org_num = " + std::to_string(o.org.num)), 0);
}

// Fixes the order of the checks: content type and body come first, the key after them. Moving the
// key check forward would change both answers here.
TEST_F(OpenRecordReader, RefusesTheBodyBeforeTheKeyIsLookedAt) {
    // An unknown key: the reader's refusal comes first, so no key answer is given.
    ApiKey unknown{0, new_key_text()};
    // The body itself is good, so 415 can come only from the missing content type.
    auto r = open_raw(unknown, "POST", "/api/open/v1/attendance/groups", "", R"({"name":"a"})");
    EXPECT_EQ(r.status, 415);
    // The empty object is valid JSON and fails only for its missing `name`. Even this last stage
    // of reading therefore comes before the key.
    auto body = open_raw(unknown, "POST", "/api/open/v1/attendance/groups", "application/json", "{}");
    EXPECT_EQ(body.status, 422);
}

// Each accepted body is followed by a look at the stored row, because a 201 alone would not show
// which field an array element went into.
TEST_F(OpenRecordReader, TakesAliasesTheArrayFormAndKeysOfTheCallersOwn) {
    Org o = make_attendance_org();
    // The array form of a group: the name and the type, the rest defaulted.
    auto g = open_raw(o.key, "POST", "/api/open/v1/attendance/groups", "application/json", R"(["数组组","free"])");
    // Stops the test on a refusal, since the answer's id is needed for the query below.
    ASSERT_EQ(g.status, 201) << g.body;
    // "free" in second place must land in group_type. The other columns were not sent, so they
    // show the defaults a short array leaves.
    EXPECT_EQ(row_json("group_type, workdays, allow_web_punch, timezone, enabled",
                       "FROM attendance_native.attendance_groups WHERE id = " + g.json()["id"].dump()),
              (Json{{"group_type", "free"}, {"workdays", {1, 2, 3, 4, 5}}, {"allow_web_punch", true},
                    {"timezone", "Asia/Shanghai"}, {"enabled", true}}));
    // 64-bit terminal ids are read; unknown keys with nested values are skipped.
    auto d = open_raw(o.key, "POST", "/api/open/v1/attendance/groups", "application/json",
                      R"({"name":"组","device_ids":[3000000000],"mine":{"deep":[1,{"x":null}]}})");
    ASSERT_EQ(d.status, 201) << d.body;
    // The id 3000000000 is above the i32 maximum of 2147483647. The same number is refused in
    // department_ids in the table above, so the two lists have different element types.
    EXPECT_EQ(q("SELECT device_ids::text FROM attendance_native.attendance_groups WHERE id = " + d.json()["id"].dump()),
              "{3000000000}");
    // Holidays: only "date" and "name"; the day type defaults to a holiday.
    auto h = open_raw(o.key, "POST", "/api/open/v1/attendance/holidays", "application/json",
                      R"([[["2026-10-01","国庆"]]])");
    // The three brackets are the request itself with its single field, then the list of items,
    // then one holiday. Two of the holiday's four elements are enough, while one alone is refused
    // in the table above.
    ASSERT_EQ(h.status, 200) << h.body;
    // Joining both columns into one text checks the default kind and the name with a single query.
    EXPECT_EQ(q("SELECT kind || '|' || name FROM attendance_native.holidays WHERE org_num = " +
                std::to_string(o.org.num)),
              "holiday|国庆");
    // A heartbeat array of all six elements is read in its order.
    EXPECT_EQ(open_raw(o.key, "POST", "/api/open/v1/attendance/devices/NONE/heartbeat", "application/json",
                       "[null,null,null,\"offline\",null,null]")
                  .status,
              404);
}

}  // namespace
}  // namespace tessaro::testing
