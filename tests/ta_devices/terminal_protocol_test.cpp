// A fake terminal speaks the whole gateway protocol to the real server as a terminal's day goes: it is
// registered in the console, beats, reloads its face library when asked, fetches a photo it holds
// already, punches, confirms a sign-back, carries out a command, and is cut off when its token is
// rotated. And a face sync that races a slow face write still delivers every revision.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/encoding.hpp"
#include "core/sha256.hpp"
#include "lcd_face/face_store.hpp"
#include "ta_devices/device_server.hpp"

namespace tessaro::ta_devices {
namespace {

using testing::DeviceRoutes;
using testing::FakeTerminal;
using testing::HttpResult;
using testing::n;
using testing::q;

class TerminalProtocol : public DeviceRoutes {
protected:
    // Pages through the library from the cursor to the end of the pass, with the photos inline; every
    // item seen, by user, and the cursor reached.
    struct Pass {
        std::map<std::int32_t, Json> items;
        std::int64_t since_rev = 0;
        std::int32_t after_user = 0;
    };
    static Pass sync_from(const FakeTerminal& t, std::int64_t since_rev, std::int32_t after_user, int limit = 1) {
        Pass pass{{}, since_rev, after_user};
        for (int guard = 0; guard < 100; ++guard) {
            HttpResult r = t.face_sync(pass.since_rev, pass.after_user, "&include_photo=1&limit=" + n(limit));
            EXPECT_EQ(r.status, 200) << r.body;
            Json page = r.json();
            for (const Json& item : page["items"]) pass.items[item["user_id"].get<std::int32_t>()] = item;
            pass.since_rev = page["next_since_rev"];
            pass.after_user = page["next_after_user_id"];
            if (!page["has_more"]) break;
        }
        return pass;
    }
};

TEST_F(TerminalProtocol, ATerminalsDayThroughTheGateway) {
    constexpr int org = 7401;
    const std::string admin = login({.org_num = org, .id = 740101}, 2);
    employee({.org_num = org, .id = 740102, .real_name = "张三"});
    employee({.org_num = org, .id = 740103, .real_name = "李四"});
    const std::string photo = "not really a jpeg, but bytes";
    const std::string digest = sha256_hex(photo);
    const std::int64_t rev = face(org, 740102, encoding::base64_encode(photo), "image/jpeg", digest);

    auto [device_id, t] = create_terminal(admin, Json{{"device_code", "k230-1"}, {"name", "东门"}, {"device_type", "k230_edge"}});
    Json beat = t.heartbeat(Json{{"firmware_version", "1.0.3"}}).json();
    EXPECT_EQ(beat["device_code"], "K230-1");
    EXPECT_EQ(beat["latest_face_rev"], rev);
    EXPECT_EQ(beat["pending_commands"], 0);

    // The administrator asks for a reload; the terminal learns of it and reloads from the beginning.
    ASSERT_EQ(post(admin, "/api/ta/devices/" + n(device_id) + "/push-faces").status, 200);
    EXPECT_EQ(t.heartbeat().json()["pending_commands"], 1);
    Json commands = t.commands().json()["commands"];
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["task_type"], "face_push");
    EXPECT_EQ(commands[0]["payload"]["face_sync_url"], "/api/ta/device-gateway/face-sync?since_rev=0");
    Pass pass = sync_from(t, 0, 0);
    ASSERT_EQ(pass.items.size(), 3u);
    const Json& zhang = pass.items[740102];
    EXPECT_EQ(zhang["face_sha256"], digest);
    EXPECT_EQ(zhang["photo_data"], "data:image/jpeg;base64," + encoding::base64_encode(photo));
    EXPECT_EQ(pass.items[740103]["has_face"], false);
    EXPECT_EQ(t.heartbeat().json()["pending_commands"], 0);  // the whole pass closed the reload
    // Pages of one raise the count to no more than one page's worth.
    EXPECT_EQ(device_field(device_id, "synced_face_rev || '/' || synced_user_count"), n(rev) + "/1");

    // The photo by its link: sent once, then answered 304 for the digest the terminal holds.
    std::string link = zhang["photo_url"];
    HttpResult fetched = client().get(link, {{"x-device-token", t.token()}});
    ASSERT_EQ(fetched.status, 200);
    EXPECT_EQ(sha256_hex(fetched.body), digest);
    EXPECT_EQ(t.photo(740102, fetched.header("etag")).status, 304);

    // Two recognitions in one batch; the terminal shows the first one's sign-back and confirms it.
    HttpResult punched = t.punch(Json{{"events", Json::array({Json{{"user_id", 740102}, {"event_id", "k-1"}},
                                                              Json{{"name", "李四"}, {"event_id", "k-2"}}})}});
    ASSERT_EQ(punched.status, 200) << punched.body;
    Json results = punched.json()["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1]["employee"]["id"], 740103);
    const std::string receipt = results[0]["signback"]["receipt_no"];
    EXPECT_EQ(receipt, results[0]["receipt_no"]);
    ASSERT_EQ(t.ack(Json{{"receipt_no", " " + receipt + " "}}).status, 200);
    EXPECT_EQ(scalar("SELECT device_signback_status FROM attendance_native.punches WHERE receipt_no = " + q(receipt)),
              "acked");
    EXPECT_EQ(scalar("SELECT device_signback_status FROM attendance_native.punches WHERE receipt_no = " +
                     q(results[1]["receipt_no"])),
              "sent");
    EXPECT_EQ(device_field(device_id, "total_punches"), "2");

    // A command from the console is fetched, carried out and acknowledged.
    HttpResult queued = post(admin, "/api/ta/devices/" + n(device_id) + "/signback-command",
                             Json{{"display_title", "请确认"}, {"voice_text", "请确认今日考勤"}, {"open_door", true}});
    const std::int64_t task = queued.json()["task_id"];
    EXPECT_EQ(t.heartbeat().json()["pending_commands"], 1);
    commands = t.commands().json()["commands"];
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["task_id"], task);
    EXPECT_EQ(commands[0]["payload"]["open_door"], true);
    ASSERT_EQ(t.ack(Json{{"task_id", task}, {"summary", "已显示"}}).status, 200);
    EXPECT_EQ(t.commands().json()["commands"], Json::array());
    Json history = get(admin, "/api/ta/devices/" + n(device_id) + "/tasks").json()["items"];
    EXPECT_EQ(history[0]["state"], "done");
    EXPECT_EQ(history[0]["result_summary"], "已显示");
    EXPECT_EQ(history[1]["state"], "done");  // the reload
    Json listed = get(admin, "/api/ta/devices").json()["items"][0];
    EXPECT_EQ(listed["status"], "online");
    EXPECT_EQ(listed["firmware_version"], "1.0.3");

    // Rotation cuts the terminal off on every route until it is given the new token.
    Json rotated = post(admin, "/api/ta/devices/" + n(device_id) + "/rotate-token").json();
    const HttpResult refusals[] = {t.heartbeat(), t.face_sync(0, 0), t.photo(740102), t.commands(),
                                   t.punch(Json{{"user_id", 740102}}), t.ack(Json{{"task_id", task}})};
    for (const HttpResult& r : refusals) {
        EXPECT_EQ(r.status, 401) << r.body;
        EXPECT_EQ(r.json()["error"], "设备 Token 无效或设备已停用");
    }
    EXPECT_EQ(terminal(rotated["device_token"]).heartbeat().status, 200);
}

TEST_F(TerminalProtocol, AFaceSyncThatRacesASlowFaceWriteDeliversEveryRevision) {
    constexpr int org = 7402;
    employee({.org_num = org, .id = 740201});
    employee({.org_num = org, .id = 740202});
    employee({.org_num = org, .id = 740203});
    face(org, 740203, "YWJj");
    device_with_token(org, "race", "tok-7402");
    FakeTerminal t = terminal("tok-7402");
    Pass start = sync_from(t, 0, 0, 500);
    ASSERT_EQ(start.items.size(), 3u);

    auto photo_of = [](const std::string& bytes) {
        return lcd_face::ValidatedPhoto{sha256_hex(bytes), "data:image/png;base64," + encoding::base64_encode(bytes),
                                        "image/png", 64, 64};
    };
    // A slow writer takes its revision and holds its transaction open.
    auto slow = pool().begin();
    ASSERT_TRUE(slow.has_value());
    ASSERT_TRUE(lcd_face::store_face_profile(*slow, org, 740201, "manual", "", photo_of("slow"), "ready", std::nullopt, "")
                    .has_value());
    // A quick writer of the same organisation meanwhile.
    std::thread quick([&] {
        auto tx = pool().begin();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(lcd_face::store_face_profile(*tx, org, 740202, "manual", "", photo_of("quick"), "ready", std::nullopt, "")
                        .has_value());
        ASSERT_TRUE(tx->commit().has_value());
    });
    // The terminal syncs while the slow write is still open, long enough after the quick one began
    // that it would have committed if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Pass during = sync_from(t, start.since_rev, start.after_user, 500);
    ASSERT_TRUE(slow->commit().has_value());
    quick.join();
    Pass after = sync_from(t, during.since_rev, during.after_user, 500);

    std::map<std::int32_t, Json> delivered = during.items;
    for (auto& [user, item] : after.items) delivered[user] = item;
    for (std::int32_t user : {740201, 740202}) {
        ASSERT_TRUE(delivered.count(user)) << "the revision of " << user << " was skipped";
        EXPECT_EQ(delivered[user]["rev"].dump(),
                  scalar("SELECT rev FROM ruvodev_native.user_face_profiles WHERE user_id = " + n(user)));
        EXPECT_EQ(delivered[user]["has_face"], true);
    }
    // The revisions became visible in the order they were taken.
    EXPECT_LT(std::stoll(scalar("SELECT rev FROM ruvodev_native.user_face_profiles WHERE user_id = 740201")),
              std::stoll(scalar("SELECT rev FROM ruvodev_native.user_face_profiles WHERE user_id = 740202")));
}

}  // namespace
}  // namespace tessaro::ta_devices
