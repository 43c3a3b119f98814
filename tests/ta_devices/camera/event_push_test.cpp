// The Hikvision event push through the real server: the token in the header or in the query, the
// device the path names, the two shapes of the body, the punch handed to the intake (timed by the
// event itself), and replays of a resent event.
#include <gtest/gtest.h>

#include "fakes/fake_hikvision.hpp"
#include "ta_devices/device_server.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta_devices {
namespace {

using tessaro::testing::FakeHikvisionTerminal;
using testing::DeviceRoutes;
using testing::HttpResult;
using testing::n;
using testing::q;

constexpr int kOrg = 7601;

// The tests share two terminals, four employees and the punches that earlier tests left behind.
// Some checks count all punches of a terminal, so the order of the tests and the choice of person
// and serial number matter when one is added.
class EventPush : public DeviceRoutes {
protected:
    static void SetUpTestSuite() {
        // The door has a fixed direction and a place, which the punch is later expected to carry;
        // the side terminal keeps the table's defaults.
        door_ = hikvision("door-01", "tok-door", ", direction, location, npu_threshold", ", 'out', '北门', 0");
        side_ = hikvision("side", "tok-side");
        // An event's employeeNoString is matched to user_num: E2 leads to employee 760111.
        add_employees({{.org_num = kOrg, .id = 760110, .username = "zhang", .real_name = "张三", .user_num = "E1"},
                       {.org_num = kOrg, .id = 760111, .username = "li", .real_name = "李四", .user_num = "E2"},
                       {.org_num = kOrg, .id = 760112, .username = "wang", .user_num = "E4"},
                       {.org_num = kOrg, .id = 760113, .username = "zhao", .user_num = "E5"}});
    }
    // A Hikvision terminal with a device token of the test's own.
    static std::int64_t hikvision(const std::string& code, const std::string& token, const std::string& more_columns = "",
                                  const std::string& more_values = "") {
        // The row holds the token only as the hex SHA-256 of its UTF-8 bytes, while requests send
        // the plain token. Extra columns and values are pasted in as SQL, so each list must begin
        // with a comma and both must have the same length.
        return id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type, device_token_hash" +
                     more_columns + ") VALUES (" + n(kOrg) + ", " + q(code) + ", " + q("终端" + code) +
                     ", 'hikvision', encode(sha256(convert_to(" + q(token) + ", 'UTF8')), 'hex')" + more_values +
                     ") RETURNING id");
    }
    static HttpResult push(const std::string& target, const Json& body, tessaro::testing::HeaderList headers = {}) {
        return client().send_json("POST", target, body, std::move(headers));
    }
    static HttpResult push_to_door(const Json& body, const std::string& token = "tok-door") {
        return push("/api/ta/device-gateway/hikvision/door-01", body, {{"x-device-token", token}});
    }
    // Both arguments go into the statement as they are. A missing row and a null value both come
    // back as "", and of several rows only the first is read.
    static std::string punch_field(const std::string& condition, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.punches WHERE org_num = " + n(kOrg) + " AND " + condition);
    }
    // Static because SetUpTestSuite runs once without an object, while each test gets a fixture
    // object of its own.
    static inline std::int64_t door_ = 0, side_ = 0;
};

TEST_F(EventPush, TakesTheTokenFromTheHeaderOrTheQuery) {
    const std::string path = "/api/ta/device-gateway/hikvision/door-01";
    struct Case {
        std::string target;
        tessaro::testing::HeaderList headers;
        int status;
        std::string error;
    };
    // A token in the header wins over a wrong one in the query, and blanks around a query token
    // are ignored. A query token of blanks only counts as none and gets the message that names
    // both places. An Authorization header of another scheme is refused even beside a good query
    // token, with the shorter message, as is a token with a line feed inside. A repeated token
    // parameter is a bad request; its empty error text means that the message is not compared.
    const Case cases[] = {
        {path, {{"x-device-token", "tok-door"}}, 200, ""},
        {path, {{"Authorization", "Bearer tok-door"}}, 200, ""},
        {path + "?token=tok-door", {}, 200, ""},
        {path + "?token=%20tok-door%20&x=1", {}, 200, ""},
        {path + "?token=wrong", {{"x-device-token", "tok-door"}}, 200, ""},
        {path, {}, 401, "海康回调缺少设备鉴权 Token (X-Device-Token 或 ?token=)"},
        {path + "?token=%20%20", {}, 401, "海康回调缺少设备鉴权 Token (X-Device-Token 或 ?token=)"},
        {path + "?token=tok-door", {{"Authorization", "Basic abc"}}, 401, "缺少设备鉴权 Token (X-Device-Token)"},
        {path + "?token=tok-%0Adoor", {}, 401, "缺少设备鉴权 Token (X-Device-Token)"},
        {path + "?token=tok-other", {}, 401, "设备 Token 无效或设备已停用"},
        {path + "?token=a&token=b", {}, 400, ""},
    };
    // Every request gets a new serial number, 101 to 111, so none is a replay of an earlier event.
    int serial = 100;
    for (const Case& c : cases) {
        HttpResult r = push(c.target, Json{{"employeeNoString", "E1"}, {"serialNo", ++serial}}, c.headers);
        EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.json()["ok"], true) << c.target;
        }
        if (!c.error.empty()) {
            EXPECT_EQ(r.json().value("error", std::string()), c.error) << c.target;
        }
    }
    // The same person at the same terminal within seconds is one punch (the intake's repeated capture).
    EXPECT_EQ(punch_field("device_id = " + n(door_), "count(*)"), "1");
}

TEST_F(EventPush, TheTokenMustBeOfTheDeviceThePathNames) {
    // The device code in the path matches in another letter case, and below with blanks around it.
    EXPECT_EQ(push("/api/ta/device-gateway/hikvision/DOOR-01", Json{{"employeeNoString", "E1"}, {"serialNo", 1}},
                   {{"x-device-token", "tok-door"}})
                  .status,
              200);
    EXPECT_EQ(push("/api/ta/device-gateway/hikvision/%20door-01%20", Json{{"employeeNoString", "E1"}, {"serialNo", 2}},
                   {{"x-device-token", "tok-door"}})
                  .status,
              200);
    // A valid token, but of the other terminal: the answer is 403, not the 401 of an unknown
    // token.
    HttpResult other = push("/api/ta/device-gateway/hikvision/door-01", Json{{"employeeNoString", "E1"}, {"serialNo", 3}},
                            {{"x-device-token", "tok-side"}});
    EXPECT_EQ(other.status, 403);
    EXPECT_EQ(other.json()["error"], "设备 Token 与回调路径中的设备编号不匹配");
    // The refused event must not land at the token's own terminal either. This holds only before
    // the last test, which punches there.
    EXPECT_EQ(punch_field("device_id = " + n(side_), "count(*)"), "0");
}

TEST_F(EventPush, RecordsTheEventWrappedOrBareAtItsOwnTime) {
    // Two hours back, so that the event's time cannot be mistaken for the time of processing.
    const std::int64_t moment = ta::unix_now() - 7200;
    // The offset is fixed text, so it names the same second as moment only with a local clock at
    // UTC+8: 1797206400 has to read 2026-12-14T08:00:00+08:00.
    const std::string local = ta::local_date_text(moment) + "T" + ta::format_local_time(moment) + "+08:00";
    Json event{{"employeeNoString", "E2"}, {"subEventType", 38}, {"serialNo", 88}, {"similarity", 92}, {"currTemperature", 36.5}};
    HttpResult wrapped = push_to_door(FakeHikvisionTerminal::pushed(event, true, local));
    ASSERT_EQ(wrapped.status, 200) << wrapped.body;
    Json a = wrapped.json();
    EXPECT_EQ(a["ok"], true);
    EXPECT_EQ(a["employee"]["id"], 760111);
    EXPECT_EQ(a["punch_type"], "out");
    // The event id joins the terminal's row id and the serial number, so the same serial at
    // another terminal is another event.
    const std::string id = "external_event_id = 'hik:" + n(door_) + ":88'";
    // In SQL a null operand makes the whole joined text null, which scalar returns as "", so one
    // unset column fails the comparison. Type 38 gives fingerprint; the direction and the place
    // come from the terminal's row.
    EXPECT_EQ(punch_field(id, "user_id || '|' || verify_mode || '|' || punch_type || '|' || source_type || '|' || confidence || "
                              "'|' || temperature || '|' || note || '|' || location_text || '|' || device_name"),
              "760111|fingerprint|out|hikvision|92|36.5|海康门禁事件实时上报|北门|终端door-01");
    EXPECT_EQ(punch_field(id, "extract(epoch FROM punched_at)::bigint"), n(moment)) << "the alert's own time";

    // Sent bare and without a time this time, yet it has the same terminal and serial number, so
    // the first punch is returned and no second row appears.
    HttpResult replay = push_to_door(event);
    ASSERT_EQ(replay.status, 200) << replay.body;
    EXPECT_EQ(replay.json()["idempotent_replay"], true);
    EXPECT_EQ(replay.json()["punch_id"], a["punch_id"]);
    EXPECT_EQ(punch_field(id, "count(*)"), "1");

    // Here the time stands in the event itself, and type 1 gives card.
    Json bare{{"employeeNoString", "E1"}, {"subEventType", 1}, {"serialNo", 89}, {"time", local}};
    ASSERT_EQ(push_to_door(bare).status, 200);
    EXPECT_EQ(punch_field("external_event_id = 'hik:" + n(door_) + ":89'", "verify_mode || '|' || extract(epoch FROM punched_at)::bigint"),
              "card|" + n(moment));

    // Read before the request, so a punch stamped during processing cannot be earlier. E4 appears
    // in no other test, so no earlier punch of that person can absorb this one.
    const std::int64_t before = ta::unix_now();
    ASSERT_EQ(push_to_door(Json{{"employeeNoString", "E4"}, {"serialNo", 90}, {"time", "yesterday"}, {"subEventType", 75}}).status, 200);
    EXPECT_GE(std::stoll(punch_field("external_event_id = 'hik:" + n(door_) + ":90'", "extract(epoch FROM punched_at)::bigint")), before)
        << "a time that does not read leaves the moment of processing";
    EXPECT_EQ(punch_field("external_event_id = 'hik:" + n(door_) + ":90'", "verify_mode"), "face");
}

TEST_F(EventPush, EventsWithoutSerialOrPersonAndBodiesOfOtherForms) {
    ASSERT_EQ(push("/api/ta/device-gateway/hikvision/side", Json{{"employeeNoString", "E5"}, {"serialNo", "91"}},
                   {{"x-device-token", "tok-side"}})
                  .status,
              200);
    // The expected "|in" also shows that the event id is stored as empty text and not as null,
    // which would have made the whole result empty.
    EXPECT_EQ(punch_field("device_id = " + n(side_), "external_event_id || '|' || punch_type"), "|in")
        << "a serial number given as text gives no event id; a device of both directions punches auto (the day's first: in)";

    // The token is good but no person is named, which gives 404; a body that is an array and no
    // object ends the same way.
    HttpResult nobody = push_to_door(Json{{"subEventType", 75}, {"serialNo", 92}});
    EXPECT_EQ(nobody.status, 404);
    EXPECT_EQ(nobody.json()["error"], "未匹配到对应的组织员工");
    EXPECT_EQ(push_to_door(Json::array({1, 2})).status, 404);
    EXPECT_EQ(client().request("POST", "/api/ta/device-gateway/hikvision/door-01",
                               {{"x-device-token", "tok-door"}, {"Content-Type", "multipart/form-data; boundary=x"}},
                               "--x--\r\n")
                  .status,
              415);
    EXPECT_EQ(client().request("POST", "/api/ta/device-gateway/hikvision/door-01", {{"Content-Type", "application/json"}}, "{")
                  .status,
              400)
        << "the body is read before the token";
}

}  // namespace
}  // namespace tessaro::ta_devices
