// Terminals registered and reported through the open interface, through the real server: the first
// registration issues a 36-character token that the device gateway accepts, later ones overwrite the
// settings and issue nothing; first registrations of one code sent at once all succeed with one row;
// a heartbeat stores the reported state and answers the face-library revision.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "open_attendance_fixture.hpp"

namespace tessaro::testing {
namespace {

// Each test makes its own organisation and key, posts JSON to the real routes with that key, and
// then reads attendance_native.devices directly, so an answer and the stored row are checked
// separately. The registration test runs in order: the token from the first call goes to the
// device gateway, and the second call must find the row the first one left. The concurrent test
// repeats a race on fresh codes, and the heartbeat test starts from a row inserted by SQL so its
// earlier values are known.
class OpenDeviceRoutes : public OpenAttendanceTest {};

constexpr std::string_view kRegister = "/api/open/v1/attendance/devices/register";

TEST_F(OpenDeviceRoutes, TheFirstRegistrationIssuesATokenTheGatewayAcceptsAndLaterOnesOverwrite) {
    Org o = make_attendance_org();
    // The values are untidy or out of range to show how they settle: the code and name lose their
    // outer spaces, "Hikvision" is stored as visual_terminal, "IN" as both, port 70000 as 65535
    // and threshold 0.1 as 0.4.
    auto first = open_json(o.key, "POST", kRegister,
                           {{"device_code", " T-1 "}, {"name", " 前门 "}, {"device_type", "Hikvision"},
                            {"direction", "IN"}, {"port", 70000}, {"npu_threshold", 0.1}, {"firmware_version", "1.0"},
                            {"extra_json", {{"k", 1}}}});
    ASSERT_EQ(first.status, 201) << first.body;
    Json a = first.json();
    std::string token = a["device_token"];
    EXPECT_EQ(token.size(), 36u);
    // The prefix dvt_ takes 4 characters and the hex digits 32, which gives the length of 36.
    EXPECT_TRUE(std::regex_match(token, std::regex("dvt_[0-9a-f]{32}"))) << token;
    // Six digits without a leading zero, so the code lies between 100000 and 999999.
    EXPECT_TRUE(std::regex_match(a["pairing_code"].get<std::string>(), std::regex("[1-9][0-9]{5}")));
    EXPECT_EQ(a["created"], true);
    EXPECT_EQ(a["device_code"], "T-1");
    std::string id = a["id"].dump();
    // PostgreSQL hashes the token the caller received and compares it with the stored hash, so the
    // test needs no hashing of its own. The hint is the first ten characters, dvt_ and six hex
    // digits. Rounding to two places lets the threshold compare equal to 0.4.
    EXPECT_EQ(row_json("name, device_type, direction, port, round(npu_threshold::numeric, 2) AS npu, status, "
                       "device_token_hint, device_token_hash = encode(sha256(convert_to(" + sql_text(token) +
                           ", 'UTF8')), 'hex') AS hashed, extra_json",
                       "FROM attendance_native.devices WHERE id = " + id),
              (Json{{"name", "前门"}, {"device_type", "visual_terminal"}, {"direction", "both"}, {"port", 65535},
                    {"npu", 0.4}, {"status", "online"}, {"device_token_hint", token.substr(0, 10)}, {"hashed", true},
                    {"extra_json", {{"k", 1}}}}));

    // The device gateway takes the open token like one issued by the console.
    auto gateway = call("POST", "/api/ta/device-gateway/heartbeat", {{"x-device-token", token}}, Json::object());
    // The test passes the device token and no bearer key, so the token has to identify the
    // terminal.
    EXPECT_EQ(gateway.status, 200) << gateway.body;

    // Port -3 becomes 1 and threshold 1.5 becomes 0.99, the opposite ends from the first call. An
    // empty firmware_version keeps the stored "1.0", while the omitted extra_json resets the
    // column to an empty object.
    auto again = open_json(o.key, "POST", kRegister,
                           {{"device_code", "T-1"}, {"name", "前门"}, {"device_type", "k230_edge"}, {"port", -3},
                            {"npu_threshold", 1.5}, {"firmware_version", ""}});
    ASSERT_EQ(again.status, 200) << again.body;
    // Comparing the whole body means an extra field, such as a new device_token or pairing_code,
    // would fail here.
    EXPECT_EQ(again.body, (Json{{"created", false}, {"device_code", "T-1"}, {"id", a["id"]}, {"ok", true}}).dump());
    EXPECT_EQ(row_json("device_type, port, round(npu_threshold::numeric, 2) AS npu, firmware_version, extra_json, "
                       "device_token_hint",
                       "FROM attendance_native.devices WHERE id = " + id),
              (Json{{"device_type", "k230_edge"}, {"port", 1}, {"npu", 0.99}, {"firmware_version", "1.0"},
                    {"extra_json", Json::object()}, {"device_token_hint", token.substr(0, 10)}}));
    // One create and one update row; the gateway heartbeat in between adds neither action.
    EXPECT_EQ(count("FROM ruvodev_native.audit WHERE org = " + std::to_string(o.org.num) +
                    " AND action IN ('ta.device.create', 'ta.device.update')"),
              2);

    const std::string params = open_error("INVALID_PARAMS", "device_code 与 name 不能为空");
    std::string long_name;
    // The character takes three bytes in UTF-8, so this name has 34 characters but 102 bytes.
    for (int i = 0; i < 34; ++i) long_name += "门";
    // A code of 65 characters, the long name and a name of two spaces share one message, although
    // it speaks only of empty values.
    for (const Json& body : {Json{{"device_code", std::string(65, 'c')}, {"name", "n"}},
                             Json{{"device_code", "c"}, {"name", long_name}}, Json{{"device_code", "c"}, {"name", "  "}}})
        EXPECT_EQ(open_json(o.key, "POST", kRegister, body).body, params) << body.dump();
    // The inner braces build the array [1], and extra_json must be an object.
    EXPECT_EQ(open_json(o.key, "POST", kRegister, {{"device_code", "c"}, {"name", "n"}, {"extra_json", {1}}}).status, 400);
    // Still one row: the second registration updated it and the refused bodies stored nothing.
    EXPECT_EQ(count("FROM attendance_native.devices WHERE org_num = " + std::to_string(o.org.num)), 1);
}

// First registrations of one new code sent at once: one inserts, the others take the update path;
// every caller gets a success and one row holds the code.
TEST_F(OpenDeviceRoutes, ConcurrentFirstRegistrationsOfOneCodeAllSucceed) {
    Org o = make_attendance_org();
    for (int round = 0; round < 5; ++round) {
        std::string code = "RACE-" + std::to_string(round);
        // The vector has its full size before a thread starts, so the references the threads hold
        // stay valid. Each thread writes only its own element, so no lock is needed, and the joins
        // come before the answers are read.
        std::vector<HttpResult> answers(8);
        std::vector<std::thread> callers;
        for (auto& answer : answers)
            callers.emplace_back([&] { answer = open_json(o.key, "POST", kRegister, {{"device_code", code}, {"name", "抢注"}}); });
        for (auto& c : callers) c.join();
        int created = 0;
        for (const auto& answer : answers) {
            ASSERT_TRUE(answer.status == 201 || answer.status == 200) << answer.status << " " << answer.body;
            if (answer.status == 201) ++created;
            else EXPECT_EQ(answer.json()["created"], false);
        }
        // Exactly one caller may see 201; a second one would mean two callers were told they had
        // created the terminal.
        EXPECT_EQ(created, 1);
        EXPECT_EQ(count("FROM attendance_native.devices WHERE org_num = " + std::to_string(o.org.num) +
                        " AND device_code = " + sql_text(code)),
                  1);
    }
}

TEST_F(OpenDeviceRoutes, AHeartbeatStoresTheReportedStateAndAnswersTheFaceRevision) {
    Org o = make_attendance_org();
    Org other = make_attendance_org();
    // Firmware 2.0, face revision 4 and the error 'old' are set here so that the empty heartbeat
    // shows which columns it keeps and which it resets.
    std::string id = std::to_string(id_of(
        "INSERT INTO attendance_native.devices (org_num, device_code, name, device_type, firmware_version, "
        "synced_face_rev, last_error, extra_json) VALUES (" +
        std::to_string(o.org.num) + ", 'HB', '门', 'visual_terminal', '2.0', 4, 'old', '{\"a\":1}') RETURNING id"));
    // %20 decodes to a space, so the route receives " HB ", finds the terminal stored as HB, and
    // echoes the code untrimmed.
    const std::string path = "/api/open/v1/attendance/devices/%20HB%20/heartbeat";
    auto empty = open_json(o.key, "POST", path, Json::object());
    ASSERT_EQ(empty.status, 200) << empty.body;
    Json a = empty.json();
    EXPECT_EQ(a["device_code"], " HB ");
    EXPECT_EQ(a["device_id"].dump(), id);
    EXPECT_EQ(a["status"], "online");
    EXPECT_EQ(a["latest_face_rev"], 0);
    EXPECT_NEAR(a["server_time"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
    // An empty report keeps the firmware, face revision and extra_json but clears last_error, so a
    // terminal that stops sending an error no longer shows one. The status defaults to online.
    EXPECT_EQ(row_json("status, firmware_version, synced_face_rev, last_error, extra_json, last_heartbeat_at IS NOT NULL AS beat",
                       "FROM attendance_native.devices WHERE id = " + id),
              (Json{{"status", "online"}, {"firmware_version", "2.0"}, {"synced_face_rev", 4}, {"last_error", ""},
                    {"extra_json", {{"a", 1}}}, {"beat", true}}));
    // The call log holds the decoded path, with spaces in place of %20.
    EXPECT_EQ(log_rows(o.key, 1)[0]["path"], "/api/open/v1/attendance/devices/ HB /heartbeat");

    // Every reported field replaces the stored one; extra_json is not merged, so the key "a" is
    // gone afterwards.
    auto full = open_json(o.key, "POST", "/api/open/v1/attendance/devices/HB/heartbeat",
                          {{"status", "offline"}, {"firmware_version", "2.1"}, {"synced_face_rev", 9},
                           {"synced_user_count", 30}, {"last_error", "camera"}, {"extra_json", {{"b", 2}}}});
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(row_json("status, firmware_version, synced_face_rev, synced_user_count, last_error, extra_json",
                       "FROM attendance_native.devices WHERE id = " + id),
              (Json{{"status", "offline"}, {"firmware_version", "2.1"}, {"synced_face_rev", 9}, {"synced_user_count", 30},
                    {"last_error", "camera"}, {"extra_json", {{"b", 2}}}}));
    // Status words are case-sensitive: "Offline" is not taken as offline and counts as online,
    // even though the row was offline before.
    EXPECT_EQ(open_json(o.key, "POST", "/api/open/v1/attendance/devices/HB/heartbeat", {{"status", "Offline"}})
                  .json()["status"],
              "online");
    // The same code under another organisation's key is not found, because the lookup stays within
    // the key's organisation.
    EXPECT_EQ(open_json(other.key, "POST", "/api/open/v1/attendance/devices/HB/heartbeat", Json::object()).body,
              open_error("DEVICE_NOT_FOUND", "未找到该 device_code 对应的考勤设备"));
    EXPECT_EQ(open_json(o.key, "POST", "/api/open/v1/attendance/devices/HB/heartbeat", {{"extra_json", "x"}}).status, 400);
}

}  // namespace
}  // namespace tessaro::testing
