// The device gateway through the real server, apart from punches: how a terminal's token is found and
// checked, the heartbeat, the face-library sync with its cursor, its progress on the device row and
// the closing of face push tasks, the face photo with its entity tag, and the command queue.
#include <gtest/gtest.h>

#include "ta_devices/device_server.hpp"

namespace tessaro::ta_devices {
namespace {

using testing::DeviceRoutes;
using testing::FakeTerminal;
using testing::HeaderList;
using testing::HttpResult;
using testing::n;
using testing::q;

std::string error_of(const HttpResult& r) { return r.json().value("error", std::string()); }

class GatewayAuthentication : public DeviceRoutes {};

TEST_F(GatewayAuthentication, TakesTheTokenFromItsHeadersInTheirOrder) {
    constexpr int org = 7201;
    device_with_token(org, "auth-ok", "tok-7201-good", ", direction", ", 'in'");
    device_with_token(org, "auth-off", "tok-7201-off", ", enabled", ", false");

    constexpr const char* kMissing = "缺少设备鉴权 Token (X-Device-Token)";
    constexpr const char* kInvalid = "设备 Token 无效或设备已停用";
    struct Case {
        const char* story;
        HeaderList headers;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"the token header", {{"x-device-token", "tok-7201-good"}}, 200, ""},
        {"its name in any case, the value trimmed", {{"X-Device-Token", "  tok-7201-good\t"}}, 200, ""},
        {"the token header wins over a valid Bearer",
         {{"x-device-token", "tok-7201-other"}, {"Authorization", "Bearer tok-7201-good"}}, 401, kInvalid},
        {"a token header with a byte outside visible text counts as absent",
         {{"x-device-token", "tok-\xe2\x82\xac"}, {"Authorization", "Bearer tok-7201-good"}}, 200, ""},
        {"a blank token header does not fall back", {{"x-device-token", "  "}, {"Authorization", "Bearer tok-7201-good"}},
         401, kMissing},
        {"Bearer with blanks around the token", {{"Authorization", "Bearer   tok-7201-good  "}}, 200, ""},
        {"bearer in lower case", {{"Authorization", "bearer tok-7201-good"}}, 200, ""},
        {"the scheme word in capitals", {{"Authorization", "BEARER tok-7201-good"}}, 401, kMissing},
        {"another scheme word", {{"Authorization", "Basic tok-7201-good"}}, 401, kMissing},
        {"the bare scheme word", {{"Authorization", "Bearer"}}, 401, kMissing},
        {"no header at all", {}, 401, kMissing},
        {"a token of no device", {{"x-device-token", "tok-unknown"}}, 401, kInvalid},
        {"the token of a disabled device", {{"x-device-token", "tok-7201-off"}}, 401, kInvalid},
        {"tokens are compared exactly", {{"x-device-token", "TOK-7201-GOOD"}}, 401, kInvalid},
    };
    for (const Case& c : cases) {
        HttpResult r = client().send_json("POST", "/api/ta/device-gateway/heartbeat", Json::object(), c.headers);
        EXPECT_EQ(r.status, c.status) << c.story << ": " << r.body;
        if (c.status != 200) {
            EXPECT_EQ(error_of(r), c.error) << c.story;
        }
    }
}

class Heartbeat : public DeviceRoutes {};

TEST_F(Heartbeat, RecordsTheSignOfLifeAndAnswersWhatTheTerminalShouldDoNext) {
    constexpr int org = 7202;
    const std::int64_t id = device_with_token(org, "hb", "tok-7202", ", firmware_version, synced_face_rev, synced_user_count, "
                                                                     "last_error, direction",
                                              ", 'v1', 9, 7, 'probe failed', 'out'");
    FakeTerminal t = terminal("tok-7202");

    // The body is read before the token is looked at.
    HttpResult no_type = client().request("POST", "/api/ta/device-gateway/heartbeat", {}, "{}");
    EXPECT_EQ(no_type.status, 415);
    HttpResult malformed = client().request("POST", "/api/ta/device-gateway/heartbeat",
                                            {{"Content-Type", "application/json"}}, "{");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.body.starts_with("Failed to parse the request body as JSON")) << malformed.body;
    EXPECT_EQ(client().request("POST", "/api/ta/device-gateway/heartbeat",
                               {{"Content-Type", "application/json"}, {"x-device-token", "tok-7202"}}, "")
                  .status,
              400);

    HttpResult r = t.heartbeat();
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["device_code"], "hb");
    EXPECT_EQ(j["direction"], "out");
    EXPECT_NEAR(j["server_time"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
    EXPECT_EQ(j["latest_face_rev"], 0);
    EXPECT_EQ(j["pending_commands"], 0);
    EXPECT_EQ(j["capture_window"], (Json{{"enabled", false}, {"start_minute", nullptr}, {"end_minute", nullptr},
                                         {"start_label", ""}, {"end_label", ""}}));
    EXPECT_EQ(device_field(id, "status || '/' || firmware_version || '/' || synced_face_rev || '/' || synced_user_count "
                               "|| '/' || last_error || '/' || (last_heartbeat_at > now() - interval '1 minute')"),
              "online/v1/9/7//true");

    ASSERT_EQ(t.heartbeat(Json{{"firmware_version", ""}, {"synced_face_rev", 0}, {"synced_user_count", nullptr}}).status, 200);
    EXPECT_EQ(device_field(id, "firmware_version || '/' || synced_face_rev || '/' || synced_user_count"), "v1/0/7");
    ASSERT_EQ(t.heartbeat(Json{{"firmware_version", "v2"}, {"synced_user_count", 3}}).status, 200);
    EXPECT_EQ(device_field(id, "firmware_version || '/' || synced_face_rev || '/' || synced_user_count"), "v2/0/3");
    EXPECT_EQ(t.heartbeat(Json{{"synced_user_count", "3"}}).status, 422);

    // Pending tasks of every type count; finished ones do not. Deleted profiles still raise the revision.
    for (const char* type : {"face_push", "signback_cmd", "record_pull"})
        exec("INSERT INTO attendance_native.device_sync_tasks (org_num, device_id, task_type) VALUES (" + n(org) + ", " +
             n(id) + ", '" + type + "')");
    exec("INSERT INTO attendance_native.device_sync_tasks (org_num, device_id, task_type, state) VALUES (" + n(org) +
         ", " + n(id) + ", 'network_probe', 'done')");
    employee({.org_num = org, .id = 720201});
    std::int64_t rev = face(org, 720201, "YWJj");
    j = t.heartbeat().json();
    EXPECT_EQ(j["pending_commands"], 3);
    EXPECT_EQ(j["latest_face_rev"], rev);
}

TEST_F(Heartbeat, TheCaptureWindowComesFromTheDefaultShiftElseTheFirstEnabledOne) {
    struct Case {
        const char* story;
        std::vector<std::string> shifts;  // "code, is_default, enabled, capture_start, capture_end"
        Json window;
    };
    const Case cases[] = {
        {"a start beyond the day and no end",
         {"'A', true, true, 1500, NULL"},
         Json{{"enabled", true}, {"start_minute", 1500}, {"end_minute", nullptr}, {"start_label", "01:00"}, {"end_label", ""}}},
        {"a negative start",
         {"'A', true, true, -30, 600"},
         Json{{"enabled", true}, {"start_minute", -30}, {"end_minute", 600}, {"start_label", "23:30"}, {"end_label", "10:00"}}},
        {"the default shift wins over a lower id",
         {"'A', false, true, 60, NULL", "'B', true, true, 120, NULL"},
         Json{{"enabled", true}, {"start_minute", 120}, {"end_minute", nullptr}, {"start_label", "02:00"}, {"end_label", ""}}},
        {"a disabled default gives way to the lowest enabled id",
         {"'A', false, true, 60, NULL", "'B', true, false, 120, NULL"},
         Json{{"enabled", true}, {"start_minute", 60}, {"end_minute", nullptr}, {"start_label", "01:00"}, {"end_label", ""}}},
        {"a shift without capture minutes",
         {"'A', true, true, NULL, NULL"},
         Json{{"enabled", false}, {"start_minute", nullptr}, {"end_minute", nullptr}, {"start_label", ""}, {"end_label", ""}}},
        {"no enabled shift",
         {"'A', true, false, 60, 90"},
         Json{{"enabled", false}, {"start_minute", nullptr}, {"end_minute", nullptr}, {"start_label", ""}, {"end_label", ""}}},
    };
    int org = 7210;
    for (const Case& c : cases) {
        ++org;
        for (const std::string& s : c.shifts)
            exec("INSERT INTO attendance_native.shifts (org_num, name, start_minute, end_minute, code, is_default, enabled, "
                 "capture_start_minute, capture_end_minute) VALUES (" + n(org) + ", '班', 540, 1080, " + s + ")");
        const std::string token = "tok-" + n(org);
        device_with_token(org, "cw", token);
        EXPECT_EQ(terminal(token).heartbeat().json()["capture_window"], c.window) << c.story;
    }
}

class FaceSync : public DeviceRoutes {
protected:
    // The user ids of a sync answer, in order.
    static std::vector<std::int32_t> users_of(const Json& page) {
        std::vector<std::int32_t> ids;
        for (const Json& item : page["items"]) ids.push_back(item["user_id"]);
        return ids;
    }
    static Json item_of(const Json& page, std::int32_t user) {
        for (const Json& item : page["items"])
            if (item["user_id"] == user) return item;
        return Json();
    }
    static std::string task_state(std::int64_t task) {
        return scalar("SELECT state FROM attendance_native.device_sync_tasks WHERE id = " + n(task));
    }
    static std::int64_t queue_face_push(int org, std::int64_t device_id) {
        return id_of("INSERT INTO attendance_native.device_sync_tasks (org_num, device_id, task_type) VALUES (" + n(org) +
                     ", " + n(device_id) + ", 'face_push') RETURNING id");
    }
};

TEST_F(FaceSync, AFullPassListsEveryAccountAndAnIncrementalPassTheChangesOnly) {
    constexpr int org = 7203;
    department(org, 72031, "研发部");
    employee({.org_num = org, .id = 720301, .username = "nophoto", .real_name = " 张三 ", .department_id = 72031});
    employee({.org_num = org, .id = 720302, .username = "li", .real_name = "  "});
    employee({.org_num = org, .id = 720303, .username = "gone", .is_delete = 1});
    employee({.org_num = org, .id = 720304, .username = "off", .disable = 0});
    employee({.org_num = org, .id = 720305, .username = "revoked"});
    exec("UPDATE vorn_common.think_admin SET user_num = 'E01', card = 'C01' WHERE id = 720301");
    const std::int64_t r2 = face(org, 720302, "YWJj", "image/png", std::string(64, 'b'));
    const std::int64_t r3 = face(org, 720303, "YWJj");
    const std::int64_t r4 = face(org, 720304, "YWJj");
    const std::int64_t r5 = face(org, 720305, "YWJj");
    exec("UPDATE ruvodev_native.user_face_profiles SET deleted_at = now(), face_photo_data = '', photo_sha256 = '' "
         "WHERE user_id = 720305");
    device_with_token(org, "fs", "tok-7203");
    FakeTerminal t = terminal("tok-7203");

    HttpResult r = t.face_sync(0, 0, "&include_photo=%20yes%20");
    ASSERT_EQ(r.status, 200) << r.body;
    Json all = r.json();
    EXPECT_EQ(users_of(all), (std::vector<std::int32_t>{720301, 720302, 720303, 720304, 720305}));
    EXPECT_EQ(all["count"], 5);
    EXPECT_EQ(all["enrolled_count"], 1);
    EXPECT_EQ(all["has_more"], false);
    EXPECT_EQ(all["latest_rev"], r5);
    EXPECT_EQ(all["next_since_rev"], r5);
    EXPECT_EQ(all["next_after_user_id"], 720305);
    EXPECT_EQ(item_of(all, 720301), (Json{{"user_id", 720301}, {"username", "nophoto"}, {"name", "张三"},
                                          {"employee_no", "E01"}, {"card_no", "C01"}, {"department", "研发部"},
                                          {"rev", 0}, {"has_face", false}, {"face_sha256", ""}, {"photo_mime", ""},
                                          {"width", 0}, {"height", 0}, {"photo_url", ""}, {"face_status", "missing"},
                                          {"action", "upsert"}}));
    Json li = item_of(all, 720302);
    EXPECT_EQ(li["name"], "li");
    EXPECT_EQ(li["has_face"], true);
    EXPECT_EQ(li["photo_url"], "/api/ta/device-gateway/face-photo/720302?sha=" + std::string(64, 'b'));
    EXPECT_EQ(li["photo_data"], "data:image/png;base64,YWJj");
    EXPECT_EQ(li["face_status"], "ready");
    EXPECT_EQ(li["width"], 100);
    for (std::int32_t removed : {720303, 720304, 720305}) {
        Json item = item_of(all, removed);
        EXPECT_EQ(item["action"], "delete") << removed;
        EXPECT_EQ(item["has_face"], false) << removed;
        EXPECT_EQ(item["photo_url"], "") << removed;
        EXPECT_FALSE(item.contains("photo_data")) << removed;
    }

    // From a revision on: that revision's item again, then the higher ones; accounts without a profile
    // never come.
    Json from_r3 = t.face_sync(r3, 0).json();
    EXPECT_EQ(users_of(from_r3), (std::vector<std::int32_t>{720303, 720304, 720305}));
    EXPECT_EQ(users_of(t.face_sync(r3, 720303).json()), (std::vector<std::int32_t>{720304, 720305}));
    // A negative cursor is the beginning.
    EXPECT_EQ(t.face_sync(-5, -7).json()["count"], 5);
    for (const char* not_asked : {"TRUE", "on"}) {
        Json page = t.face_sync(r2, 0, std::string("&include_photo=") + not_asked).json();
        EXPECT_EQ(page["items"][0]["user_id"], 720302);
        EXPECT_FALSE(page["items"][0].contains("photo_data")) << not_asked;
    }
    (void)r4;

    // No changes: an empty page at the cursor given.
    Json empty = t.face_sync(r5, 720305).json();
    EXPECT_EQ(empty["count"], 0);
    EXPECT_EQ(empty["has_more"], false);
    EXPECT_EQ(empty["latest_rev"], r5);
    EXPECT_EQ(empty["next_since_rev"], r5);
    EXPECT_EQ(empty["next_after_user_id"], 720305);
    EXPECT_EQ(empty["items"], Json::array());

    // The query reader refuses what is not a number, and a repeated key.
    EXPECT_EQ(t.face_sync("since_rev=abc").status, 400);
    EXPECT_EQ(t.face_sync("limit=1&limit=2").status, 400);
    EXPECT_EQ(t.face_sync("after_user_id=3000000000").status, 400);
    EXPECT_EQ(terminal("tok-none").face_sync(0, 0).status, 401);
}

TEST_F(FaceSync, PagesAreBoundedAndFollowTheirCursor) {
    constexpr int org = 7204;
    std::vector<tessaro::testing::AccountRow> rows;
    for (int i = 1; i <= 25; ++i) rows.push_back({.org_num = org, .id = 720400 + i});
    add_employees(rows);
    for (int i = 1; i <= 25; ++i) face(org, 720400 + i, "YWJj");
    device_with_token(org, "pages", "tok-7204");
    FakeTerminal t = terminal("tok-7204");

    EXPECT_EQ(t.face_sync(0, 0, "&limit=0").json()["count"], 1);
    Json inline_page = t.face_sync(0, 0, "&limit=100&include_photo=1").json();
    EXPECT_EQ(inline_page["count"], 20);
    EXPECT_EQ(inline_page["has_more"], true);
    EXPECT_EQ(t.face_sync(0, 0, "&limit=5000").json()["count"], 25);

    // Pages of 10 follow the cursor to the end; exactly a page's worth left gives no further page.
    std::vector<std::int32_t> seen;
    std::int64_t since = 0;
    std::int32_t after = 0;
    std::vector<bool> more;
    for (int guard = 0; guard < 10; ++guard) {
        Json page = t.face_sync(since, after, "&limit=" + std::string(seen.size() == 20 ? "5" : "10")).json();
        for (auto id : users_of(page)) seen.push_back(id);
        more.push_back(page["has_more"]);
        since = page["next_since_rev"];
        after = page["next_after_user_id"];
        if (!page["has_more"]) break;
    }
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(seen.size(), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 720401 + i);
}

TEST_F(FaceSync, TheDeviceRowRecordsProgressOnlyAsAPassEnds) {
    constexpr int org = 7205;
    std::vector<tessaro::testing::AccountRow> rows;
    for (int i = 1; i <= 12; ++i) rows.push_back({.org_num = org, .id = 720500 + i});
    rows.push_back({.org_num = org, .id = 720599, .is_delete = 1});
    add_employees(rows);
    std::int64_t last_rev = 0;
    for (int i = 1; i <= 12; ++i) last_rev = face(org, 720500 + i, "YWJj");
    const std::int64_t id = device_with_token(org, "progress", "tok-7205", ", synced_user_count, synced_face_rev, status",
                                              ", 40, 3, 'offline'");
    FakeTerminal t = terminal("tok-7205");

    // A pass in pages of 5: only the last page advances the revision; the count only rises.
    Json page = t.face_sync(0, 0, "&limit=5").json();
    EXPECT_EQ(device_field(id, "status || '/' || synced_face_rev || '/' || synced_user_count || '/' || (last_sync_at IS NOT NULL)"),
              "online/3/40/true");
    while (page["has_more"]) page = t.face_sync(page["next_since_rev"], page["next_after_user_id"], "&limit=5").json();
    EXPECT_EQ(device_field(id, "synced_face_rev"), n(last_rev));
    EXPECT_EQ(device_field(id, "synced_user_count"), "40");

    // A full pass in one page sets the count to its upserts (the deleted account is not one).
    ASSERT_EQ(t.face_sync(0, 0).json()["count"], 13);
    EXPECT_EQ(device_field(id, "synced_user_count"), "12");
    // The revision never goes down.
    exec("UPDATE attendance_native.devices SET synced_face_rev = " + n(last_rev + 1000) + " WHERE id = " + n(id));
    t.face_sync(0, 0);
    EXPECT_EQ(device_field(id, "synced_face_rev"), n(last_rev + 1000));
}

TEST_F(FaceSync, OnlyAFullPassBegunAfterAFacePushClosesIt) {
    constexpr int org = 7206;
    std::vector<tessaro::testing::AccountRow> rows;
    for (int i = 1; i <= 6; ++i) rows.push_back({.org_num = org, .id = 720600 + i});
    add_employees(rows);
    for (int i = 1; i <= 4; ++i) face(org, 720600 + i, "YWJj");
    const std::int64_t id = device_with_token(org, "push", "tok-7206");
    FakeTerminal t = terminal("tok-7206");
    auto full_pass = [&](int limit) {
        Json page = t.face_sync(0, 0, "&limit=" + n(limit)).json();
        while (page["has_more"]) page = t.face_sync(page["next_since_rev"], page["next_after_user_id"], "&limit=" + n(limit)).json();
        return page;
    };

    // Synced up to date, then a reload is asked for.
    Json done = full_pass(10);
    const std::int64_t first = queue_face_push(org, id);
    const std::int64_t second = queue_face_push(org, id);

    // An incremental pass, even an empty one, is no reload.
    Json empty = t.face_sync(done["next_since_rev"], done["next_after_user_id"]).json();
    EXPECT_EQ(empty["count"], 0);
    EXPECT_EQ(task_state(first), "pending");

    // A pass that had begun before the task was queued does not count either.
    exec("UPDATE attendance_native.device_sync_tasks SET created_at = now() + interval '1 hour' WHERE id IN (" +
         n(first) + ", " + n(second) + ")");
    full_pass(4);
    EXPECT_EQ(task_state(first), "pending");
    exec("UPDATE attendance_native.device_sync_tasks SET created_at = now() - interval '1 hour' WHERE id IN (" +
         n(first) + ", " + n(second) + ")");

    // A pass from the beginning that jumps away from its own cursor is no complete pass.
    Json page = t.face_sync(0, 0, "&limit=2").json();
    ASSERT_EQ(page["next_after_user_id"], 720606);
    t.face_sync(0, 720605, "&limit=100");
    EXPECT_EQ(task_state(first), "pending");

    // A whole pass from the beginning, page by page: both tasks are done with its last page's summary.
    Json last = full_pass(4);
    EXPECT_EQ(task_state(first), "done");
    EXPECT_EQ(task_state(second), "done");
    EXPECT_EQ(scalar("SELECT result_summary || '/' || affected_count || '/' || (finished_at IS NOT NULL) FROM "
                     "attendance_native.device_sync_tasks WHERE id = " + n(first)),
              "终端已拉取完毕（末页 2 人 / 2 张底图，rev #" + last["latest_rev"].dump() + "）/2/true");

    // A pass that fits in one page closes what was queued before it.
    const std::int64_t third = queue_face_push(org, id);
    exec("UPDATE attendance_native.device_sync_tasks SET created_at = now() - interval '1 second' WHERE id = " + n(third));
    full_pass(100);
    EXPECT_EQ(task_state(third), "done");
}

class FacePhoto : public DeviceRoutes {};

TEST_F(FacePhoto, ServesThePhotoBytesWithTheirDigestAsEntityTag) {
    constexpr int org = 7207;
    const std::string sha = std::string(63, 'c') + "d";
    employee({.org_num = org, .id = 720701});
    employee({.org_num = org, .id = 720702});
    employee({.org_num = org, .id = 720703});
    employee({.org_num = org, .id = 720704, .disable = 0});
    employee({.org_num = 7208, .id = 720801});
    face(org, 720701, "YWJjZA==", "image/webp", sha);
    face(org, 720702, "YWJj", "  ");
    face(org, 720703, "YWJjZA", "image/png");  // the padding is missing
    face(org, 720704, "YWJj");
    face(7208, 720801, "YWJj");
    exec("UPDATE ruvodev_native.user_face_profiles SET face_photo_data = 'YWJj' WHERE user_id = 720702");
    device_with_token(org, "photo", "tok-7207");
    FakeTerminal t = terminal("tok-7207");

    HttpResult r = t.photo(720701);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "abcd");
    EXPECT_EQ(r.header("content-type"), "image/webp");
    EXPECT_EQ(r.header("etag"), "\"" + sha + "\"");
    EXPECT_EQ(r.header("cache-control"), "private, max-age=3600");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");

    HttpResult cached = t.photo(720701, " \"" + sha + "\" ");
    EXPECT_EQ(cached.status, 304);
    EXPECT_EQ(cached.body, "");
    EXPECT_EQ(cached.header("etag"), "\"" + sha + "\"");
    EXPECT_EQ(t.photo(720701, sha).status, 200);                                  // the bare digest
    EXPECT_EQ(t.photo(720701, "W/\"" + sha + "\"").status, 200);                  // a weak tag
    EXPECT_EQ(t.photo(720701, "\"" + sha + "\", \"x\"").status, 200);             // a list

    // A stored text without ";base64," is decoded whole; a blank type is sent as JPEG.
    HttpResult bare = t.photo(720702);
    EXPECT_EQ(bare.body, "abc");
    EXPECT_EQ(bare.header("content-type"), "image/jpeg");
    HttpResult broken = t.photo(720703);
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(error_of(broken), "人脸底图解码失败");

    for (std::int32_t missing : {720704, 720801, 720799}) {
        HttpResult none = t.photo(missing);
        EXPECT_EQ(none.status, 404) << missing;
        EXPECT_EQ(error_of(none), "该员工暂无人脸识别底图或已停用") << missing;
    }
    EXPECT_EQ(client().get("/api/ta/device-gateway/face-photo/abc", {{"x-device-token", "tok-7207"}}).status, 400);
    EXPECT_EQ(terminal("tok-nobody").photo(720701).status, 401);
}

class CommandQueue : public DeviceRoutes {};

TEST_F(CommandQueue, HandsOutTheOldestPendingTasksUntilTheyAreAcknowledged) {
    constexpr int org = 7209;
    const std::int64_t id = device_with_token(org, "cmd", "tok-7209");
    const std::int64_t other = device_with_token(org, "cmd-other", "tok-7209-other");
    std::vector<std::int64_t> tasks;
    for (int i = 0; i < 25; ++i)
        tasks.push_back(id_of("INSERT INTO attendance_native.device_sync_tasks (org_num, device_id, task_type, payload) "
                              "VALUES (" + n(org) + ", " + n(id) + ", 'signback_cmd', '{\"i\": " + n(i) + "}') RETURNING id"));
    const std::int64_t foreign = id_of("INSERT INTO attendance_native.device_sync_tasks (org_num, device_id, task_type) "
                                       "VALUES (" + n(org) + ", " + n(other) + ", 'signback_cmd') RETURNING id");
    FakeTerminal t = terminal("tok-7209");

    Json first = t.commands().json();
    ASSERT_EQ(first["commands"].size(), 20u);
    EXPECT_EQ(first["commands"][0], (Json{{"task_id", tasks[0]}, {"task_type", "signback_cmd"}, {"payload", {{"i", 0}}}}));
    EXPECT_EQ(first["commands"][19]["task_id"], tasks[19]);
    EXPECT_EQ(t.commands().json(), first);  // fetching changes nothing

    EXPECT_EQ(t.ack(Json{{"task_id", tasks[0]}}).json(), (Json{{"ok", true}}));
    ASSERT_EQ(t.ack(Json{{"task_id", tasks[1]}, {"ok", false}, {"summary", "  屏幕故障 "}}).status, 200);
    for (std::size_t i = 2; i < 20; ++i) ASSERT_EQ(t.ack(Json{{"task_id", tasks[i]}}).status, 200);
    EXPECT_EQ(scalar("SELECT state || '/' || result_summary || '/' || (finished_at IS NOT NULL) FROM "
                     "attendance_native.device_sync_tasks WHERE id = " + n(tasks[0])),
              "done/设备已执行回签确认/true");
    EXPECT_EQ(scalar("SELECT state || '/' || result_summary FROM attendance_native.device_sync_tasks WHERE id = " +
                     n(tasks[1])),
              "failed/屏幕故障");
    Json rest = t.commands().json();
    ASSERT_EQ(rest["commands"].size(), 5u);
    EXPECT_EQ(rest["commands"][0]["task_id"], tasks[20]);

    // Another device's task is not touched; the acknowledgement still answers ok.
    EXPECT_EQ(t.ack(Json{{"task_id", foreign}}).json(), (Json{{"ok", true}}));
    EXPECT_EQ(scalar("SELECT state FROM attendance_native.device_sync_tasks WHERE id = " + n(foreign)), "pending");
    // A finished task is overwritten by a later acknowledgement.
    ASSERT_EQ(t.ack(Json{{"task_id", tasks[1]}, {"ok", true}}).status, 200);
    EXPECT_EQ(scalar("SELECT state FROM attendance_native.device_sync_tasks WHERE id = " + n(tasks[1])), "done");

    // The body is read before the token.
    EXPECT_EQ(client().send_json("POST", "/api/ta/device-gateway/ack", Json{{"task_id", "1"}}).status, 422);
    EXPECT_EQ(client().send_json("POST", "/api/ta/device-gateway/ack", Json::object()).status, 401);
    EXPECT_EQ(terminal("tok-unknown").commands().status, 401);
}

}  // namespace
}  // namespace tessaro::ta_devices
