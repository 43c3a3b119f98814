// The Hikvision record pull through the real server against a fake terminal: the window it asks for,
// the events it records and skips, the pages it reads, where the cursor goes, and each fault of the
// terminal, which leaves a failed task and the cursor where it was, so that the next pull skips no
// event.
#include <gtest/gtest.h>

#include "fakes/fake_hikvision.hpp"
#include "ta_devices/camera/hik_event.hpp"
#include "ta_devices/camera/record_pull.hpp"
#include "ta_devices/device_server.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta_devices {
namespace {

using tessaro::testing::FakeAnswer;
using tessaro::testing::FakeHikvisionTerminal;
using testing::DeviceRoutes;
using testing::HttpResult;
using testing::n;
using testing::q;

constexpr int kOrg = 7501;

// The offset is fixed at +08:00, and each text has the same width, so comparing two of them as
// strings orders them by time. The window test below relies on that when it compares the end of
// the window with the clock.
std::string local_iso(std::int64_t moment) {
    return ta::local_date_text(moment) + "T" + ta::format_local_time(moment) + "+08:00";
}

// An event of `minutes` ago for the employee number.
Json event(int minutes, const std::string& employee_no, std::optional<std::int64_t> serial = std::nullopt) {
    // The time is worked out from the clock at each call, so two calls with the same minutes can
    // differ by a second. Tests that later compare a cursor with an event keep the returned object
    // instead of building it again.
    Json e{{"major", 5}, {"minor", 75}, {"time", local_iso(ta::unix_now() - minutes * 60)}, {"employeeNoString", employee_no}};
    // Without a serial number the key is left out altogether, not sent as null.
    if (serial) e["serialNo"] = *serial;
    return e;
}

// Logins and employees are made once for the suite and shared, while each test inserts devices of
// its own. Punches and tasks are therefore counted per device, and the tests do not disturb each
// other's numbers.
class RecordPull : public DeviceRoutes {
protected:
    static void SetUpTestSuite() {
        admin_ = login({.org_num = kOrg, .id = 750101, .user_num = "ADM"}, 2);
        readonly_ = login({.org_num = kOrg, .id = 750102}, 2, "", true);
        // Level 0 with rule 557: this caller gets through to the pull by the rule alone.
        equipment_ = login({.org_num = kOrg, .id = 750103}, 0, "557");
        add_employees({{.org_num = kOrg, .id = 750110, .username = "zhang", .real_name = "张三", .user_num = "E1"},
                       {.org_num = kOrg, .id = 750111, .username = "li", .real_name = "李四", .user_num = "E2"}});
        // The card number lets an event that carries only a cardNo be matched to employee 750111.
        exec("UPDATE vorn_common.think_admin SET card = 'C-9' WHERE id = 750111");
    }
    // A Hikvision device pointing at the fake terminal (or at any port).
    static std::int64_t hikvision(const std::string& code, std::uint16_t port, const std::string& more_columns = "",
                                  const std::string& more_values = "") {
        return id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type, host, port, location" +
                     more_columns + ") VALUES (" + n(kOrg) + ", " + q(code) + ", " + q("门禁" + code) +
                     ", 'hikvision', ' 127.0.0.1 ', " + n(port) + ", '南门'" + more_values + ") RETURNING id");
    }
    static HttpResult pull(std::int64_t device, const std::string& token = admin_) {
        return post(token, "/api/ta/devices/" + n(device) + "/pull-records");
    }
    // A pull that fails at the terminal still answers 200 and reports the fault in the body, so
    // the failure tests use this helper too. Only refusals and unknown devices need the plain
    // pull().
    static Json pulled(std::int64_t device) {
        HttpResult r = pull(device);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // The expression goes into the statement as it is, so a caller can join several columns into
    // one text and compare them at once. The highest id is taken as the latest task.
    static std::string last_task(std::int64_t device, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.device_sync_tasks WHERE device_id = " + n(device) +
                      " ORDER BY id DESC LIMIT 1");
    }
    static int punches_of(std::int64_t device) {
        return std::stoi(scalar("SELECT count(*) FROM attendance_native.punches WHERE device_id = " + n(device)));
    }
    static inline std::string admin_, readonly_, equipment_;
};

TEST_F(RecordPull, AsksForTheWindowFromTheCursorOrTheLastDay) {
    FakeHikvisionTerminal terminal;
    auto fresh = hikvision("w1", terminal.port());
    // Read before the pull, so that the end of the window can be bracketed between two clock
    // readings instead of being compared with one exact second.
    auto before = ta::unix_now();
    Json a = pulled(fresh);
    ASSERT_EQ(terminal.searches().size(), 1u);
    Json cond = terminal.searches()[0];
    EXPECT_EQ(cond["searchResultPosition"], 0);
    EXPECT_EQ(cond["maxResults"], 100);
    EXPECT_EQ(cond["major"], 5);
    EXPECT_EQ(cond["minor"], 0);
    EXPECT_EQ(cond["searchID"].get<std::string>().size(), 32u);
    std::string start = cond["startTime"], end = cond["endTime"];
    EXPECT_GE(end, local_iso(before));
    EXPECT_LE(end, local_iso(ta::unix_now()));
    // The expected start is counted back from the end the terminal received, not from the test's
    // clock, which makes the 86400 seconds exact even if a second passes during the pull.
    auto end_moment = camera::parse_rfc3339_seconds(end);
    ASSERT_TRUE(end_moment) << end;
    EXPECT_EQ(start, local_iso(*end_moment - 86400)) << "the last day up to now";
    EXPECT_EQ(a["cursor"], end) << "an empty window moves the cursor to its end";
    EXPECT_EQ(a, (Json{{"ok", true}, {"state", "done"}, {"ingested", 0}, {"skipped", 0}, {"cursor", end},
                       {"summary", "海康 ISAPI AcsEvent 拉取完成：返回 0 条事件，入账 0 条，未匹配跳过 0 条"}}));

    // The stored cursor has blanks at both ends and must reach the terminal without them.
    auto stored = hikvision("w2", terminal.port(), ", last_pull_cursor", ", ' 2026-12-14T08:00:00+08:00 '");
    pulled(stored);
    EXPECT_EQ(terminal.searches().back()["startTime"], "2026-12-14T08:00:00+08:00");
    // A date without a time is not usable as a start. This checks only that it is not sent; the
    // start used instead is pinned down in the PullWindow test at the end.
    auto short_cursor = hikvision("w3", terminal.port(), ", last_pull_cursor", ", '2026-12-14'");
    pulled(short_cursor);
    EXPECT_NE(terminal.searches().back()["startTime"], "2026-12-14");
}

TEST_F(RecordPull, RecordsKnownPeopleAndMovesPastEveryEventItProcessed) {
    FakeHikvisionTerminal terminal;
    auto id = hikvision("gate", terminal.port(), ", direction", ", 'in'");
    Json first = event(30, "E1", 88);
    // This event has no employee number and no major, so it can be matched only by its card. It
    // must come out as a card punch, where the first event, with minor 75, comes out as a face
    // punch.
    Json second{{"time", local_iso(ta::unix_now() - 20 * 60)}, {"cardNo", "C-9"}, {"minor", 1}, {"serialNo", 89}};
    // The stranger is the newest event, so the cursor shows whether skipped events move it too.
    Json stranger = event(10, "NOBODY", 90);
    terminal.add_event(first);
    terminal.add_event(second);
    terminal.add_event(stranger);

    Json a = pulled(id);
    EXPECT_EQ(a["ingested"], 2);
    EXPECT_EQ(a["skipped"], 1);
    EXPECT_EQ(a["cursor"], stranger["time"]) << "an event of nobody known does not hold the cursor back";
    // The affected count holds the 2 recorded events, not the 3 returned; those stand in the
    // payload.
    EXPECT_EQ(last_task(id, "state || '|' || affected_count || '|' || created_by"), "done|2|750101");
    EXPECT_EQ(Json::parse(last_task(id, "payload::text")),
              (Json{{"cursor", stranger["time"]}, {"returned", 3}, {"skipped", 1}}));
    EXPECT_EQ(device_field(id, "last_pull_cursor || '|' || status || '|' || (last_sync_at IS NOT NULL)"),
              stranger["time"].get<std::string>() + "|online|true");
    // Each punch takes its type from the device's direction and its place from the device's
    // location. The event id is built from the device id and the serial number, which is what lets
    // a repeated pull recognise the event.
    EXPECT_EQ(scalar("SELECT string_agg(user_id || ':' || verify_mode || ':' || punch_type || ':' || source_type || ':' || "
                     "external_event_id || ':' || note || ':' || location_text, ',' ORDER BY punched_at) "
                     "FROM attendance_native.punches WHERE device_id = " + n(id)),
              "750110:face:in:hikvision:hik:" + n(id) + ":88:海康 ISAPI 主动拉取:南门,750111:card:in:hikvision:hik:" + n(id) +
                  ":89:海康 ISAPI 主动拉取:南门");
    // Both sides are turned into epoch seconds, so the time zone of the database session does not
    // matter.
    EXPECT_EQ(scalar("SELECT extract(epoch FROM punched_at)::bigint FROM attendance_native.punches WHERE external_event_id = "
                     "'hik:" + n(id) + ":88'"),
              scalar("SELECT extract(epoch FROM timestamptz " + q(first["time"]) + ")::bigint"))
        << "the punch is timed by the event";
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                     " AND action = 'ta.device.pull_records' AND resource_id = " + n(id)),
              "1");

    // The same window again: the events with serial numbers come back as replays, nothing new.
    exec("UPDATE attendance_native.devices SET last_pull_cursor = '' WHERE id = " + n(id));
    Json again = pulled(id);
    // Replays count as ingested, so this is 2 again although no row is added. The number of new
    // punches can be seen only in the table.
    EXPECT_EQ(again["ingested"], 2);
    EXPECT_EQ(punches_of(id), 2);
}

TEST_F(RecordPull, AWindowOfOnlyStrangersStillMovesTheCursor) {
    FakeHikvisionTerminal terminal;
    auto id = hikvision("s1", terminal.port());
    std::vector<Json> strangers;
    // 100 events fill exactly one page. They run from 200 to 101 minutes ago, so the last one
    // added is the newest and gives the cursor.
    for (int i = 0; i < 100; ++i) {
        strangers.push_back(event(200 - i, "NOBODY-" + n(i)));
        terminal.add_event(strangers.back());
    }
    Json a = pulled(id);
    EXPECT_EQ(a["ingested"], 0);
    EXPECT_EQ(a["skipped"], 100);
    EXPECT_EQ(a["cursor"], strangers.back()["time"]) << "a full page of strangers must not block the pull for good";
    // The next event after them is found by the next pull.
    terminal.add_event(event(5, "E1", 501));
    // The new event, 5 minutes ago, lies after the cursor left by the strangers, so only this one
    // is recorded.
    Json next = pulled(id);
    EXPECT_EQ(next["ingested"], 1);
    EXPECT_EQ(punches_of(id), 1);
}

TEST_F(RecordPull, ReadsEveryPageOfTheSearch) {
    FakeHikvisionTerminal terminal;
    auto id = hikvision("p1", terminal.port());
    std::vector<Json> events;
    for (int i = 0; i < 250; ++i) {
        // E1 gets the events 0, 50, 100, 150 and 200, hence 5 recorded and 245 skipped. The oldest
        // is 600 minutes ago, well inside the last day that a device without a cursor asks for.
        events.push_back(event(600 - i, i % 50 == 0 ? "E1" : "X" + n(i), 1000 + i));
        terminal.add_event(events.back());
    }
    Json a = pulled(id);
    EXPECT_EQ(a["ingested"], 5);
    EXPECT_EQ(a["skipped"], 245);
    auto searches = terminal.searches();
    // 250 events make pages of 100, 100 and 50, and no fourth request may follow the short page.
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_EQ(searches[1]["searchResultPosition"], 100);
    EXPECT_EQ(searches[2]["searchResultPosition"], 200);
    EXPECT_EQ(searches[2]["searchID"], searches[0]["searchID"]) << "one search, paged";
    EXPECT_EQ(last_task(id, "payload->>'returned'"), "250");
    EXPECT_EQ(a["cursor"], events.back()["time"]);
    EXPECT_EQ(punches_of(id), 5);
}

TEST_F(RecordPull, EveryFaultOfTheTerminalLeavesAFailedTaskAndTheCursor) {
    struct Case {
        std::string name;
        FakeAnswer answer;
        std::string message;  // the message's beginning
        // Left empty where no HTTP answer arrived; the task then keeps the summary under "error"
        // instead of a status.
        std::string payload;  // the task's payload
    };
    FakeHikvisionTerminal terminal;
    const std::string at = "127.0.0.1:" + n(terminal.port());
    // The answer to "late" comes after 4000 ms, past the 3 seconds named in its message. For
    // "closed" only the beginning of the message is given, because the cause that follows the
    // colon is not fixed here.
    const std::vector<Case> cases = {
        {"401", FakeAnswer::text(401, "no"), "海康终端 " + at + " 鉴权未通过（HTTP 401），请核对 ISAPI 账号密码",
         "{\"http_status\":401}"},
        {"403", FakeAnswer::text(403, "no"), "海康终端 " + at + " 鉴权未通过（HTTP 403），请核对 ISAPI 账号密码",
         "{\"http_status\":403}"},
        {"500", FakeAnswer::text(500, "busy"), "海康终端 " + at + " 响应异常（HTTP 500），未拉取到记录", "{\"http_status\":500}"},
        {"not JSON", FakeAnswer::text(200, "<html>login</html>", "text/html"),
         "海康终端 " + at + " 响应异常（HTTP 200），未拉取到记录", "{\"http_status\":200}"},
        {"late", FakeAnswer::json(200, {{"AcsEvent", Json::object()}}).after(std::chrono::milliseconds(4000)),
         "海康终端 " + at + " 连接超时（>3s），设备未开机或局域网不可达", ""},
        {"closed", FakeAnswer::close(), "无法连接海康终端 " + at + "：", ""},
    };
    // The cursor is an hour old and the event below half an hour, so the event lies in the window
    // of every failed pull and must still be there for the last one.
    const std::string cursor = local_iso(ta::unix_now() - 3600);
    // The device starts as 'pending', so a failed pull that touched the status would be noticed.
    auto id = hikvision("f1", terminal.port(), ", last_pull_cursor, status", ", " + q(cursor) + ", 'pending'");
    terminal.add_event(event(30, "E1", 700));
    for (const Case& c : cases) {
        terminal.answer_every_search(c.answer);
        Json a = pulled(id);
        EXPECT_EQ(a["ok"], false) << c.name;
        EXPECT_EQ(a["state"], "failed") << c.name;
        std::string summary = a["summary"];
        EXPECT_TRUE(summary.starts_with(c.message)) << c.name << ": " << summary;
        // Only ok, state and summary: a failure reports no counts and no cursor.
        EXPECT_EQ(a.size(), 3u) << c.name;
        EXPECT_EQ(last_task(id, "state || '|' || result_summary || '|' || affected_count || '|' || (finished_at IS NOT NULL)"),
                  "failed|" + summary + "|0|true")
            << c.name;
        EXPECT_EQ(Json::parse(last_task(id, "payload::text")),
                  (c.payload.empty() ? Json{{"error", summary}} : Json::parse(c.payload)))
            << c.name;
        // Of these three fields a failure may change only last_error, which gets the same text as
        // the answer and the task.
        EXPECT_EQ(device_field(id, "last_pull_cursor || '|' || status || '|' || last_error"), cursor + "|pending|" + summary)
            << c.name;
    }
    EXPECT_EQ(punches_of(id), 0);
    // Takes the fixed answer away, so the terminal serves its own events again.
    terminal.answer_every_search(std::nullopt);
    Json healed = pulled(id);
    EXPECT_EQ(healed["ingested"], 1) << "the event of the failed pulls is found once the terminal answers";
    // A successful pull also clears the error left by the failures.
    EXPECT_EQ(device_field(id, "status || '|' || last_error"), "online|");

    // Nothing listens on this port, so the connection itself is refused, unlike "closed" above,
    // where the terminal is there.
    const std::uint16_t nothing = tessaro::testing::free_port();
    auto refused = hikvision("f2", nothing, ", last_pull_cursor", ", " + q(cursor));
    Json r = pulled(refused);
    EXPECT_TRUE(r["summary"].get<std::string>().starts_with("无法连接海康终端 127.0.0.1:" + n(nothing) + "：")) << r["summary"];
    EXPECT_EQ(device_field(refused, "last_pull_cursor"), cursor);
}

TEST_F(RecordPull, AFaultOnALaterPageLosesNoEvent) {
    FakeHikvisionTerminal terminal;
    auto id = hikvision("f3", terminal.port());
    // All 150 events belong to E1 or E2 in turn, so nothing is skipped: 100 are on the first page
    // and 50 on the second.
    for (int i = 0; i < 150; ++i) terminal.add_event(event(500 - i, "E" + n(1 + i % 2), 2000 + i));
    // Only the page at position 100 fails; the first page is answered and recorded normally.
    terminal.answer_page(100, FakeAnswer::text(500, "busy"));
    Json failed = pulled(id);
    EXPECT_EQ(failed["state"], "failed");
    // The cursor must not move to the end of the first page. The next pull starts over, and the
    // serial numbers keep the 100 repeated events from becoming second punches.
    EXPECT_EQ(device_field(id, "last_pull_cursor"), "");
    EXPECT_EQ(punches_of(id), 100) << "the first page's punches stay";

    terminal.answer_page(100, std::nullopt);
    Json done = pulled(id);
    EXPECT_EQ(done["ingested"], 150) << "the first page again as replays, the second for the first time";
    EXPECT_EQ(punches_of(id), 150);
}

TEST_F(RecordPull, SendsTheStoredCredentialsWhenTheyOpen) {
    FakeHikvisionTerminal terminal;
    terminal.require_credentials("admin", "Hik12345");
    terminal.add_event(event(15, "E1", 800));
    // The user name is stored with blanks and the secret in plain text. The terminal accepts only
    // the exact pair, so the pull must trim the name and use an unsealed secret as it stands.
    auto id = hikvision("c1", terminal.port(), ", auth_username, auth_secret_enc", ", ' admin ', 'Hik12345'");
    EXPECT_EQ(pulled(id)["ingested"], 1);

    // This secret has the prefix of a sealed one but cannot be opened.
    auto unopenable = hikvision("c2", terminal.port(), ", auth_username, auth_secret_enc", ", 'admin', 'enc:v2:00:zz'");
    Json a = pulled(unopenable);
    EXPECT_EQ(a["state"], "failed") << "the request goes without credentials and the terminal refuses it";
    EXPECT_EQ(last_task(unopenable, "payload->>'http_status'"), "401");
    EXPECT_FALSE(terminal.server().requests().back().has_header("Authorization"));
}

TEST_F(RecordPull, OtherDevicesGetAQueuedTask) {
    // A device of another kind is not called at all: the pull becomes a task that waits for the
    // terminal.
    auto terminal = id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type, host, "
                          "last_pull_cursor) VALUES (" + n(kOrg) + ", 'vt', '终端', 'visual_terminal', '10.9.9.9', 'c0') RETURNING id");
    Json a = pulled(terminal);
    EXPECT_EQ(a["queued"], true);
    EXPECT_EQ(a["state"], "pending");
    EXPECT_EQ(a["summary"], "已下发考勤流水补传指令至设备队列（10.9.9.9），等待终端下次心跳拉取并回执");
    // The task carries the device's stored cursor as the point to resume from, and the cursor in
    // the answer is the time of the request.
    EXPECT_EQ(last_task(terminal, "state || '|' || (payload->>'since_cursor') || '|' || (payload->>'requested_at') || '|' || "
                                  "(finished_at IS NULL)"),
              "pending|c0|" + a["cursor"].get<std::string>() + "|true");
    EXPECT_EQ(device_field(terminal, "status"), "pending") << "a queued pull changes nothing on the device";

    // A host of blanks counts as none, so even a Hikvision device is queued, and the summary names
    // its type where the host would stand.
    auto no_host = id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type, host) VALUES (" +
                         n(kOrg) + ", 'hk', '海康', 'hikvision', '  ') RETURNING id");
    EXPECT_EQ(pulled(no_host)["summary"], "已下发考勤流水补传指令至设备队列（hikvision），等待终端下次心跳拉取并回执");
    EXPECT_EQ(post(equipment_, "/api/ta/devices/" + n(no_host) + "/pull-records").status, 200);
    EXPECT_EQ(pull(no_host, readonly_).status, 403);
    EXPECT_EQ(pull(99999999).json()["error"], "设备不存在");
}

TEST(PullWindow, StartsAtAUsableCursor) {
    using camera::pull_window;
    const std::int64_t now = 1797206400;  // 2026-12-14T08:00:00+08:00
    EXPECT_EQ(pull_window("", now).start, "2026-12-13T08:00:00+08:00");
    EXPECT_EQ(pull_window("", now).end, "2026-12-14T08:00:00+08:00");
    // 19 characters, down to the seconds, are enough: the cursor is trimmed and used without an
    // offset being added. The next one stops at the minutes, so the window starts a day before now
    // instead.
    EXPECT_EQ(pull_window(" 2026-12-14T07:00:00 ", now).start, "2026-12-14T07:00:00");
    EXPECT_EQ(pull_window("2026-12-14T07:00", now).start, "2026-12-13T08:00:00+08:00");
}

}  // namespace
}  // namespace tessaro::ta_devices
