// The console's device routes through the real server: create, update, delete and rotation with their
// answers and refusals, the rights they share, the device list with its derived states and counters,
// the face push and the sign-back command with the device's task history.
#include <gtest/gtest.h>

#include "core/auth/identity.hpp"
#include "core/stored_secret.hpp"
#include "support/scoped_env.hpp"
#include "ta_devices/device_admin.hpp"
#include "ta_devices/device_server.hpp"

namespace tessaro::ta_devices {
namespace {

using testing::DeviceRoutes;
using testing::HttpResult;
using testing::n;
using testing::q;

// For JSON answers only. The body reader's 422 refusals are plain text and have to be checked on
// the body itself. An answer without an error field gives an empty text.
std::string error_of(const HttpResult& r) { return r.json().value("error", std::string()); }

// The smallest body that create accepts; without device_type the body reader refuses it. The kind
// can be replaced to try an unknown one.
Json device_body(const std::string& code, const std::string& kind = "k230_edge") {
    return Json{{"device_code", code}, {"name", "前门"}, {"device_type", kind}};
}

// Calls the check directly, without the server. Over HTTP a read-only caller's write is stopped
// earlier by the layer, with another text, so the handler's own read-only refusal can be seen only
// here.
TEST(DeviceRights, TheHandlerRefusesAReadOnlyIdentityFirstAndWantsLevelTwoOrADeviceRule) {
    auth::ResolvedIdentity who;
    struct Case {
        const char* story;
        int scope;
        std::vector<std::int32_t> rules;
        bool readonly;
        DeviceAccess access;
        // Empty when the caller is let in.
        std::optional<std::string_view> refusal;
    };
    // The read-only rows fix the order of the checks: a read-only caller who wants to write gets
    // the read-only text even with rule 557 or level 2. For reading, the flag is no obstacle, but
    // level 2 or a device rule is still needed.
    const Case cases[] = {
        {"administrator", 2, {}, false, DeviceAccess::write, std::nullopt},
        {"rule 557", 0, {557}, false, DeviceAccess::write, std::nullopt},
        {"rule 22", 1, {22}, false, DeviceAccess::write, std::nullopt},
        {"rule 33", 0, {33}, false, DeviceAccess::write, std::nullopt},
        {"other rules", 1, {30, 34}, false, DeviceAccess::write, "当前账号没有此权限"},
        {"read-only with rule 557", 0, {557}, true, DeviceAccess::write, "只读角色无法管理考勤设备"},
        {"read-only administrator", 2, {}, true, DeviceAccess::write, "只读角色无法管理考勤设备"},
        {"read-only reading the list", 0, {22}, true, DeviceAccess::read, std::nullopt},
        {"read-only without a rule", 0, {}, true, DeviceAccess::read, "当前账号没有此权限"},
    };
    for (const Case& c : cases) {
        who.scope = c.scope;
        who.rules = c.rules;
        who.readonly = c.readonly;
        auto r = require_device_admin(who, c.access);
        // Must stop the test on a mismatch, because the next lines read the error of the result.
        ASSERT_EQ(r.has_value(), !c.refusal.has_value()) << c.story;
        if (c.refusal) {
            EXPECT_EQ(std::get<ApiError>(r.error().value).message, *c.refusal) << c.story;
        }
    }
}

// Two organisations, so that an administrator of the other one can try the same device ids. The
// tokens are made once for the suite; devices made by one test remain for the others, so tests use
// different device codes.
class DeviceAdministration : public DeviceRoutes {
protected:
    static constexpr int kOrg = 7101;
    static constexpr int kOtherOrg = 7102;
    static void SetUpTestSuite() {
        admin_ = login({.org_num = kOrg, .id = 710101}, 2);
        other_admin_ = login({.org_num = kOtherOrg, .id = 710201}, 2);
        device_keeper_ = login({.org_num = kOrg, .id = 710102}, 0, "22");
        // Level 1 with rules that do not cover devices, for the refusal of an ordinary account.
        plain_ = login({.org_num = kOrg, .id = 710103}, 1, "30,34");
        readonly_ = login({.org_num = kOrg, .id = 710104}, 0, "557", true);
    }
    // Matching the device's id as well as the action gives exact counts, although other tests
    // write audit rows in the same organisation.
    static int audit_rows(const std::string& action, std::int64_t id) {
        return std::stoi(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) + " AND action = " +
                                q(action) + " AND resource_id = " + n(id)));
    }
    static inline std::string admin_, other_admin_, device_keeper_, plain_, readonly_;
};

TEST_F(DeviceAdministration, CreateStoresTheNormalisedDeviceAndShowsItsTokenOnce) {
    // Every field that create changes is sent in a form that must not be stored as it is: blanks
    // around code, name and secret, a code in small letters, and a threshold above the range.
    HttpResult r = post(admin_, "/api/ta/devices",
                        Json{{"device_code", "  ab-01 "}, {"name", " 前门闸机 "}, {"device_type", "k230_edge"},
                             {"npu_threshold", 1.5}, {"direction", "out"}, {"auth_secret", " s3cret "},
                             {"config_json", {{"a", 1}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    const std::int64_t id = j["id"];
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["device_code"], "AB-01");
    const std::string token = j["device_token"];
    EXPECT_EQ(token.substr(0, 3), j["provisioning"]["device_token"].get<std::string>().substr(0, 3));
    EXPECT_EQ(j["provisioning"]["kind"], "k230_edge_config");
    EXPECT_EQ(j["provisioning"]["device_code"], "AB-01");
    EXPECT_EQ(j["provisioning"]["npu_threshold"], 1.5);  // as sent; stored clamped
    EXPECT_EQ(j["pairing_code"].get<std::string>().size(), 6u);

    EXPECT_EQ(device_field(id, "status"), "pending");
    // The protocol is not sent; it follows from the device type. The update test shows the same
    // for camera_rtsp.
    EXPECT_EQ(device_field(id, "protocol"), "k230_http");
    EXPECT_EQ(device_field(id, "direction"), "out");
    // 1.5 is cut to the upper limit of 0.99.
    EXPECT_EQ(device_field(id, "npu_threshold"), "0.99");
    EXPECT_EQ(device_field(id, "config_json::text"), R"({"a": 1})");
    // Only the digest and the hint of the token are kept; the secret is sealed.
    EXPECT_EQ(device_field(id, "device_token_hash = encode(sha256(convert_to(" + q(token) + ", 'UTF8')), 'hex')"), "t");
    // The hint is the first three characters, three dots and whatever follows the 43rd character
    // of the token.
    EXPECT_EQ(device_field(id, "device_token_hint"), token.substr(0, 3) + "..." + token.substr(43));
    // Turns the whole row into JSON text and looks for the token in it, so a plain copy in any
    // column, including one added later, would be found.
    EXPECT_EQ(device_field(id, "count(*) FILTER (WHERE row_to_json(devices)::text LIKE " + q("%" + token + "%") + ")"), "0");
    std::string sealed = device_field(id, "auth_secret_enc");
    EXPECT_TRUE(sealed.starts_with("enc:v2:"));
    {
        // The secret was sealed in the server, so the test needs the same database URL in its
        // environment to open it. What comes out is the secret without the blanks it was sent
        // with.
        tessaro::testing::ScopedEnv env;
        env.set("DATABASE_URL", db().url().c_str());  // the server's key material
        EXPECT_EQ(open_stored_secret(sealed).text, "s3cret");
    }
    EXPECT_EQ(audit_rows("ta.device.create", id), 1);

    // The token authenticates at the gateway at once.
    EXPECT_EQ(terminal(token).heartbeat().status, 200);
}

TEST_F(DeviceAdministration, CreateRefusesWhatItCannotStore) {
    // Stored as DUP-1, so the first case below collides with it although it is sent in the other
    // letter case.
    ASSERT_EQ(post(admin_, "/api/ta/devices", device_body("dup-1")).status, 200);
    struct Case {
        const char* story;
        // Points at one of the suite's tokens, which SetUpTestSuite has filled before this table
        // is built.
        const std::string* who;
        Json body;
        int status;
        std::string text;
    };
    // Blank and overlong values share one message with a missing name, so the story is what tells
    // a failing row apart. The last row gets the text of the layer, not the one of the handler
    // tested above.
    const Case cases[] = {
        {"the same code in other letter case", &admin_, device_body("DUP-1"), 409, "设备编号已存在"},
        {"an unknown kind", &admin_, device_body("k1", "camera"), 400, "不支持的考勤设备类型"},
        {"a blank code", &admin_, device_body("   "), 400, "设备编号与名称不能为空"},
        {"a code of 49 bytes", &admin_, device_body(std::string(49, 'c')), 400, "设备编号与名称不能为空"},
        {"a name of white space", &admin_, Json{{"device_code", "n1"}, {"name", " "}, {"device_type", "hikvision"}}, 400,
         "设备编号与名称不能为空"},
        {"no permission", &plain_, device_body("p1"), 403, "当前账号没有此权限"},
        {"a read-only caller, refused by the layer", &readonly_, device_body("r1"), 403,
         "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作"},
    };
    for (const Case& c : cases) {
        HttpResult r = post(*c.who, "/api/ta/devices", c.body);
        EXPECT_EQ(r.status, c.status) << c.story << ": " << r.body;
        EXPECT_EQ(error_of(r), c.text) << c.story;
    }
    // Refusals of the body reader are plain text.
    HttpResult missing = post(admin_, "/api/ta/devices", Json{{"device_code", "x"}, {"name", "y"}});
    // device_type is missing, which fails while the body is read, before the handler can judge the
    // values.
    EXPECT_EQ(missing.status, 422);
    EXPECT_TRUE(missing.body.starts_with("Failed to deserialize the JSON body into the target type")) << missing.body;
    // The port may be left out, as device_body does, but an explicit null is refused.
    EXPECT_EQ(post(admin_, "/api/ta/devices",
                   Json{{"device_code", "x"}, {"name", "y"}, {"device_type", "k230_edge"}, {"port", nullptr}})
                  .status,
              422);
    // The same code in another organisation is another device; a holder of rule 22 may create.
    EXPECT_EQ(post(other_admin_, "/api/ta/devices", device_body("dup-1")).status, 200);
    EXPECT_EQ(post(device_keeper_, "/api/ta/devices", device_body("keeper-1")).status, 200);
}

TEST_F(DeviceAdministration, UpdateChangesSettingsOnlyAndKeepsABlankSecret) {
    // Gives the new device's id and a client that already uses its token.
    auto [id, term] = create_terminal(admin_, Json{{"device_code", "upd-1"}, {"name", "旧名"}, {"device_type", "hikvision"},
                                                   {"auth_secret", "first"}});
    // Seeds the older copy of the settings: two keys the update must overwrite, and "keep", which
    // it does not know and must leave alone.
    exec("UPDATE attendance_native.devices SET extra_json = '{\"legacy\": {\"device_name\": \"old\", \"keep\": 1, "
         "\"featureType\": 5}}' WHERE id = " + n(id));
    // Kept for comparison: the update must change neither the secret, which it is sent as blanks,
    // nor the token's digest.
    const std::string sealed = device_field(id, "auth_secret_enc");
    const std::string hash = device_field(id, "device_token_hash");

    // The code is sent but must be ignored. The other values try the edges: a name and a secret of
    // blanks, a port above 65535 and a host to be trimmed.
    Json body{{"device_code", "ignored"}, {"name", "  "}, {"device_type", "camera_rtsp"}, {"npu_threshold", 0.1},
              {"port", 70000}, {"host", " 10.0.0.9 "}, {"stream_url", "rtsp://cam"}, {"direction", "in"},
              {"auth_secret", "  "}, {"enabled", false}};
    HttpResult r = send(admin_, "PUT", "/api/ta/devices/" + n(id), body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    EXPECT_EQ(device_field(id, "device_code"), "UPD-1");
    EXPECT_EQ(device_field(id, "name"), "");
    EXPECT_EQ(device_field(id, "protocol"), "rtsp_onvif");
    EXPECT_EQ(device_field(id, "npu_threshold"), "0.1");
    // 70000 is cut to the highest port number instead of being refused.
    EXPECT_EQ(device_field(id, "port"), "65535");
    EXPECT_EQ(device_field(id, "auth_secret_enc"), sealed);
    EXPECT_EQ(device_field(id, "device_token_hash"), hash);
    EXPECT_EQ(device_field(id, "status"), "pending");
    // The copy takes over the new settings: the port as text, the stream address as "remark",
    // direction "in" as featureType 1. The comparison is on text, and jsonb puts shorter keys
    // first and then sorts by bytes, which gives the order expected here.
    EXPECT_EQ(device_field(id, "extra_json->'legacy'"),
              R"({"keep": 1, "port": "65535", "remark": "rtsp://cam", "status": 0, "ip_address": "10.0.0.9", )"
              R"("device_name": "", "featureType": 1})");
    // A disabled device's token no longer authenticates.
    EXPECT_EQ(term.heartbeat().status, 401);

    body["auth_secret"] = "second";
    body["direction"] = "both";
    ASSERT_EQ(send(admin_, "PUT", "/api/ta/devices/" + n(id), body).status, 200);
    // A secret that is not blank replaces the old one, so the sealed text changes.
    EXPECT_NE(device_field(id, "auth_secret_enc"), sealed);
    EXPECT_EQ(device_field(id, "extra_json->'legacy'->>'featureType'"), "1");  // kept for "both"

    // Counted before the refused requests below: one row for each of the two successful updates.
    EXPECT_EQ(audit_rows("ta.device.update", id), 2);
    // A device of another organisation is answered like one that does not exist.
    HttpResult foreign = send(other_admin_, "PUT", "/api/ta/devices/" + n(id), body);
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(error_of(foreign), "设备不存在");
    EXPECT_EQ(send(admin_, "PUT", "/api/ta/devices/abc", body).status, 400);
}

TEST_F(DeviceAdministration, RotationReplacesTheCredentialsAndTheOldTokenStops) {
    auto [id, old_terminal] = create_terminal(admin_, Json{{"device_code", "rot-1"}, {"name", "n"},
                                                           {"device_type", "camera_rtsp"}, {"npu_threshold", 1.5}});
    // Shows that the old token works before the rotation, so that the 401 further down can come
    // only from the rotation.
    ASSERT_EQ(old_terminal.heartbeat().status, 200);
    HttpResult r = post(admin_, "/api/ta/devices/" + n(id) + "/rotate-token");
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    // Unlike create, which returns the threshold as sent, rotation reads it from the row. There
    // 1.5 has become 0.99 in single precision, and widened to a double it prints with these
    // digits.
    EXPECT_EQ(dump_json(j["provisioning"]["npu_threshold"]), "0.9900000095367432");  // the stored value
    EXPECT_EQ(j["provisioning"]["kind"], "rtsp_edge_worker");

    // The same client, still holding the old token, is refused at once.
    HttpResult refused = old_terminal.heartbeat();
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(error_of(refused), "设备 Token 无效或设备已停用");
    EXPECT_EQ(terminal(j["device_token"]).heartbeat().status, 200);

    Json listed = get(admin_, "/api/ta/devices").json();
    // The suite's other devices are listed too, so the rotated one is looked up by its id. Hint
    // and pairing code must be those of the new credentials.
    for (const Json& item : listed["items"])
        if (item["id"] == id) {
            std::string token = j["device_token"];
            EXPECT_EQ(item["device_token_hint"], token.substr(0, 3) + "..." + token.substr(43));
            EXPECT_EQ(item["pairing_code"], j["pairing_code"]);
        }
    EXPECT_EQ(audit_rows("ta.device.rotate_token", id), 1);
    EXPECT_EQ(post(other_admin_, "/api/ta/devices/" + n(id) + "/rotate-token").status, 404);
}

TEST_F(DeviceAdministration, DeleteRemovesTheDeviceAndItsTasksButNothingOfAnotherOrganisation) {
    auto [id, term] = create_terminal(admin_, device_body("del-1"));
    // Gives the device a task, so that the removal of its tasks can be checked below.
    ASSERT_EQ(post(admin_, "/api/ta/devices/" + n(id) + "/push-faces").status, 200);

    // Deleting another organisation's device answers 200, unlike update and rotation, which answer
    // 404. Only the row, still there, shows that nothing was deleted.
    HttpResult foreign = del(other_admin_, "/api/ta/devices/" + n(id));
    EXPECT_EQ(foreign.status, 200);
    EXPECT_EQ(device_field(id, "count(*)"), "1");

    EXPECT_EQ(del(admin_, "/api/ta/devices/" + n(id)).json(), (Json{{"ok", true}}));
    // Asked directly, because here the count must show that the row itself is gone.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.devices WHERE id = " + n(id)), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.device_sync_tasks WHERE device_id = " + n(id)), "0");
    EXPECT_EQ(audit_rows("ta.device.delete", id), 1);
    EXPECT_EQ(term.heartbeat().status, 401);
}

class DeviceList : public DeviceRoutes {
protected:
    // An organisation of its own: the test expects an empty device list at first and counts all
    // employees, so rows of other tests would upset it.
    static constexpr int kOrg = 7103;
};

TEST_F(DeviceList, ShowsTheDerivedStateTheSecretFlagAndTheFaceLibrary) {
    const std::string admin = login({.org_num = kOrg, .id = 710301}, 2);
    const std::string reader = login({.org_num = kOrg, .id = 710302}, 0, "22", true);
    const std::string nobody = login({.org_num = kOrg, .id = 710303}, 0);
    // In this table disable = 0 marks a disabled employee. Neither this one nor the deleted one
    // counts, which leaves the three logins as the 3 users expected below.
    employee({.org_num = kOrg, .id = 710304, .disable = 0});
    employee({.org_num = kOrg, .id = 710305, .is_delete = 1});

    // The empty organisation first: no devices, no faces.
    Json empty = get(admin, "/api/ta/devices").json();
    EXPECT_EQ(empty["items"], Json::array());
    EXPECT_EQ(empty["face_library"], (Json{{"latest_rev", 0}, {"total_users", 3}, {"enrolled_faces", 0}}));
    EXPECT_EQ(empty["gateway_endpoints"]["face_sync"], "/api/ta/device-gateway/face-sync?since_rev=0");
    EXPECT_EQ(empty["gateway_endpoints"]["hikvision_webhook"], "/api/ta/device-gateway/hikvision/{device_code}");

    struct Row {
        const char* code;
        std::string columns, values;
        const char* state;
    };
    // The state comes from the heartbeat's age: 170 seconds is still online, 181 is offline, and
    // the 10 seconds of slack on the near side allow for a slow run. A disabled device is
    // "disabled" despite a fresh heartbeat, and a fresh heartbeat outweighs a stored 'offline'.
    const Row rows[] = {
        {"never", "", "", "pending"},
        {"just", ", last_heartbeat_at", ", now()", "online"},
        {"edge", ", last_heartbeat_at", ", now() - interval '170 seconds'", "online"},
        {"late", ", last_heartbeat_at", ", now() - interval '181 seconds'", "offline"},
        {"off", ", last_heartbeat_at, enabled", ", now(), false", "disabled"},
        {"probe-failed", ", last_heartbeat_at, status", ", now(), 'offline'", "online"},
    };
    for (const Row& r : rows) device(kOrg, r.code, r.columns, r.values);
    // The blanks around the sealed secret must not hide it: has_auth_secret is still expected to
    // be true.
    exec("UPDATE attendance_native.devices SET auth_secret_enc = ' enc:v2:00 ', config_json = '{\"a\":1}' "
         "WHERE org_num = " + n(kOrg) + " AND device_code = 'just'");
    std::int64_t rev = face(kOrg, 710301, "YWJj");
    // This face gets the next revision and is then marked deleted. It no longer counts as
    // enrolled, but the latest revision stays at its number, rev + 1.
    face(kOrg, 710304, "YWJj");
    exec("UPDATE ruvodev_native.user_face_profiles SET deleted_at = now() WHERE org_num = " + n(kOrg) +
         " AND user_id = 710304");

    // The read-only holder of rule 22 must see exactly what the administrator sees.
    for (const std::string* who : {&admin, &reader}) {
        HttpResult r = get(*who, "/api/ta/devices");
        ASSERT_EQ(r.status, 200) << r.body;
        Json j = r.json();
        ASSERT_EQ(j["items"].size(), std::size(rows));
        // Newest first.
        EXPECT_EQ(j["items"][0]["device_code"], "probe-failed");
        for (const Json& item : j["items"]) {
            for (const Row& row : rows) {
                if (item["device_code"] == row.code) {
                    EXPECT_EQ(item["status"], row.state) << row.code;
                }
            }
            // Neither the sealed secret nor the token's digest may leave the server, not even for
            // an administrator; the list offers has_auth_secret and the hint instead.
            EXPECT_FALSE(item.contains("auth_secret_enc"));
            EXPECT_FALSE(item.contains("device_token_hash"));
            EXPECT_FALSE(item.contains("extra_json"));
            // The threshold 0.78 in single precision, widened to a double.
            EXPECT_EQ(dump_json(item["npu_threshold"]), "0.7799999713897705");
            if (item["device_code"] == "just") {
                EXPECT_EQ(item["has_auth_secret"], true);
                EXPECT_EQ(item["config_json"], (Json{{"a", 1}}));
                // 19 characters are a date and a time to the second, with no offset.
                EXPECT_EQ(item["last_heartbeat"].get<std::string>().size(), 19u);
            }
            if (item["device_code"] == "never") {
                EXPECT_EQ(item["has_auth_secret"], false);
                // A device never heard from has an empty text here, not null, and its missing
                // configuration is an empty object.
                EXPECT_EQ(item["last_heartbeat"], "");
                EXPECT_EQ(item["config_json"], Json::object());
            }
        }
        EXPECT_EQ(j["face_library"], (Json{{"latest_rev", rev + 1}, {"total_users", 3}, {"enrolled_faces", 1}}));
    }
    // Level 0 without any rule may not even read the list.
    EXPECT_EQ(get(nobody, "/api/ta/devices").status, 403);
}

class DeviceTasks : public DeviceRoutes {
protected:
    // Separate from the other fixtures because a face push counts the employees and faces of the
    // whole organisation.
    static constexpr int kOrg = 7106;
};

TEST_F(DeviceTasks, AFacePushQueuesATaskWithTheLibrarysCounts) {
    // The administrator is an employee of department 61 too and is counted in both pushes.
    const std::string admin = login({.org_num = kOrg, .id = 710601, .department_id = 61}, 2);
    employee({.org_num = kOrg, .id = 710602, .department_id = 61});
    employee({.org_num = kOrg, .id = 710603, .department_id = 62});
    employee({.org_num = kOrg, .id = 710604, .disable = 0, .department_id = 61});
    const std::int64_t device_id = device(kOrg, "push", ", enabled", ", false");  // disabled devices get tasks too

    // No face profile at all: the target revision is 1.
    HttpResult first = post(admin, "/api/ta/devices/" + n(device_id) + "/push-faces");
    ASSERT_EQ(first.status, 200) << first.body;
    // 3 users are the administrator, 710602 and 710603; 710604 is disabled and left out. Without
    // any face the revision is 1, whereas the device list shows 0 for an organisation without
    // faces.
    EXPECT_EQ(first.json(), (Json{{"ok", true},
                                  {"queued", true},
                                  {"synced_users", 3},
                                  {"faces_ready", 0},
                                  {"face_rev", 1},
                                  {"summary", "已生成人脸底库下发任务（3 名在编员工 / 0 张人脸底图，rev #1），等待终端连接拉取"}}));

    face(kOrg, 710602, "YWJj");
    face(kOrg, 710603, "YWJj");
    const std::int64_t rev = face(kOrg, 710604, "YWJj");  // a disabled employee's photo counts nowhere
    // Department 61 leaves the administrator and 710602, so 2 users, of whom only 710602 has a
    // photo. The photo of 710603 belongs to department 62.
    HttpResult narrowed = post(admin, "/api/ta/devices/" + n(device_id) + "/push-faces", Json{{"department_id", 61}});
    Json j = narrowed.json();
    EXPECT_EQ(j["synced_users"], 2);
    EXPECT_EQ(j["faces_ready"], 1);
    // The target revision is the newest of the organisation, here that of the disabled employee's
    // photo, and is narrowed neither by the department nor by who is counted.
    EXPECT_EQ(j["face_rev"], rev);

    Json payload = Json::parse(scalar("SELECT payload::text FROM attendance_native.device_sync_tasks WHERE device_id = " +
                                      n(device_id) + " ORDER BY id DESC LIMIT 1"));
    // What the terminal works from: the department filter, the revision to reach and the addresses
    // to fetch from. It starts at revision 0, so it asks for the whole library.
    EXPECT_EQ(payload, (Json{{"department_id", 61},
                             {"target_rev", rev},
                             {"faces_ready", 1},
                             {"face_sync_url", "/api/ta/device-gateway/face-sync?since_rev=0"},
                             {"face_photo_template", "/api/ta/device-gateway/face-photo/{user_id}"}}));
    // A second push does not replace the first; both stay pending.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.device_sync_tasks WHERE state = 'pending' AND "
                     "task_type = 'face_push' AND device_id = " + n(device_id)),
              "2");
    // The affected count is the number of users, not of faces: 3 for the first push, 2 for the
    // narrowed one.
    EXPECT_EQ(scalar("SELECT string_agg(affected_count::text || '/' || created_by, ',' ORDER BY id) FROM "
                     "attendance_native.device_sync_tasks WHERE device_id = " + n(device_id)),
              "3/710601,2/710601");

    const std::string foreign = login({.org_num = kOrg + 1, .id = 710701}, 2);
    EXPECT_EQ(error_of(post(foreign, "/api/ta/devices/" + n(device_id) + "/push-faces")), "设备不存在");
}

TEST_F(DeviceTasks, ASignBackCommandIsQueuedAndTheHistoryShowsTasksNewestFirst) {
    const std::string admin = login({.org_num = kOrg, .id = 710611}, 2);
    const std::string reader = login({.org_num = kOrg, .id = 710612}, 0, "557", true);
    const std::int64_t device_id = device(kOrg, "signback");

    // Only the title is sent, so the rest of the payload shows the defaults: no voice text, door
    // closed, relay time 3000. The title is trimmed.
    HttpResult r = post(admin, "/api/ta/devices/" + n(device_id) + "/signback-command", Json{{"display_title", "  请回签 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["payload"], (Json{{"display_title", "请回签"}, {"voice_text", ""}, {"open_door", false}, {"relay_ms", 3000}}));
    const std::int64_t task = j["task_id"];
    // The title is the one required field; without it the body reader refuses the request.
    EXPECT_EQ(post(admin, "/api/ta/devices/" + n(device_id) + "/signback-command", Json::object()).status, 422);
    EXPECT_EQ(post(admin, "/api/ta/devices/999999999/signback-command", Json{{"display_title", "x"}}).status, 404);

    // Written straight into the table to get a finished task with a fixed time and a payload that
    // is a JSON string instead of an object. Inserted second, it must be listed first.
    exec("INSERT INTO attendance_native.device_sync_tasks (org_num, device_id, task_type, state, payload, finished_at) "
         "VALUES (" + n(kOrg) + ", " + n(device_id) + ", 'network_probe', 'done', '\"just text\"', "
         "'2026-12-14 00:00:00+00')");
    HttpResult listed = get(reader, "/api/ta/devices/" + n(device_id) + "/tasks");
    ASSERT_EQ(listed.status, 200) << listed.body;
    Json items = listed.json()["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["task_type"], "network_probe");
    // Midnight UTC is shown as local time, eight hours later.
    EXPECT_EQ(items[0]["finished_at"], "2026-12-14 08:00:00");
    // A payload that is not an object is passed on as it is.
    EXPECT_EQ(items[0]["payload"], "just text");
    EXPECT_EQ(items[1]["id"], task);
    EXPECT_EQ(items[1]["state"], "pending");
    EXPECT_EQ(items[1]["result_summary"], "等待设备拉取回签指令");
    // An unfinished task has an empty text here, not null.
    EXPECT_EQ(items[1]["finished_at"], "");
    // A read-only caller may list but not command.
    EXPECT_EQ(post(reader, "/api/ta/devices/" + n(device_id) + "/signback-command", Json{{"display_title", "x"}}).status,
              403);
    // An unknown device gives an empty history, not a 404 as the command does.
    EXPECT_EQ(get(admin, "/api/ta/devices/987654321/tasks").json()["items"], Json::array());
}

}  // namespace
}  // namespace tessaro::ta_devices
