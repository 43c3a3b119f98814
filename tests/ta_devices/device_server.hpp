#pragma once
// The device tests that go through the real server: console calls with a session, devices and face
// profiles written straight into the program's database, and a fake terminal that speaks the device
// gateway protocol with its token.

#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "support/http_client.hpp"
#include "support/shared_db.hpp"
#include "ta_punches/attendance_fixture.hpp"

namespace tessaro::ta_devices::testing {

using tessaro::testing::HeaderList;
using tessaro::testing::HttpResult;
using ta::testing::n;
using ta::testing::q;

// A terminal as the gateway sees it: every call carries its device token in "x-device-token".
class FakeTerminal {
public:
    FakeTerminal(tessaro::testing::HttpClient client, std::string token)
        : client_(client), token_(std::move(token)) {}

    HttpResult heartbeat(const Json& body = Json::object()) const { return post("/api/ta/device-gateway/heartbeat", body); }
    HttpResult face_sync(const std::string& query) const {
        return client_.get("/api/ta/device-gateway/face-sync" + (query.empty() ? "" : "?" + query), auth());
    }
    HttpResult face_sync(std::int64_t since_rev, std::int32_t after_user, const std::string& more = "") const {
        return face_sync("since_rev=" + std::to_string(since_rev) + "&after_user_id=" + std::to_string(after_user) + more);
    }
    HttpResult photo(std::int32_t user, const std::string& if_none_match = "") const {
        HeaderList h = auth();
        if (!if_none_match.empty()) h.emplace_back("If-None-Match", if_none_match);
        return client_.get("/api/ta/device-gateway/face-photo/" + std::to_string(user), h);
    }
    HttpResult punch(const Json& body) const { return post("/api/ta/device-gateway/punch", body); }
    HttpResult commands() const { return client_.get("/api/ta/device-gateway/commands", auth()); }
    HttpResult ack(const Json& body) const { return post("/api/ta/device-gateway/ack", body); }

    HttpResult post(const std::string& path, const Json& body) const { return client_.send_json("POST", path, body, auth()); }
    const std::string& token() const { return token_; }

private:
    HeaderList auth() const { return {{"x-device-token", token_}}; }
    tessaro::testing::HttpClient client_;
    std::string token_;
};

class DeviceRoutes : public ta::testing::AttendanceDatabase {
protected:
    static tessaro::testing::ServerProcess& server() { return tessaro::testing::shared_server(); }
    static tessaro::testing::HttpClient client() { return server().client(); }

    // An account with a role of its own (level, rules, read-only) and a live session.
    static std::string login(tessaro::testing::AccountRow e, int level, const std::string& rules = "",
                             bool readonly = false) {
        e.role_id = tessaro::testing::insert_role(
            db(), {.org_num = e.org_num, .title = "角色" + n(*e.id), .rules = rules, .scope = level, .readonly = readonly});
        employee(e);
        return tessaro::testing::insert_session(db(), *e.id);
    }

    static HeaderList session(const std::string& token) {
        return {{"Cookie", "ruvodev_session=" + token}, {"x-meeting-action", "1"}};
    }
    static HttpResult get(const std::string& token, const std::string& target) {
        return client().get(target, session(token));
    }
    static HttpResult send(const std::string& token, const std::string& method, const std::string& target,
                           const Json& body) {
        return client().send_json(method, target, body, session(token));
    }
    static HttpResult post(const std::string& token, const std::string& target, const Json& body = Json::object()) {
        return send(token, "POST", target, body);
    }
    static HttpResult del(const std::string& token, const std::string& target) {
        return client().request("DELETE", target, session(token));
    }

    // A device made through the console, with the token its answer shows once.
    static std::pair<std::int64_t, FakeTerminal> create_terminal(const std::string& admin, const Json& body) {
        HttpResult r = post(admin, "/api/ta/devices", body);
        EXPECT_EQ(r.status, 200) << r.body;
        Json j = r.json();
        return {j.value("id", std::int64_t{0}), FakeTerminal(client(), j.value("device_token", std::string()))};
    }

    // A device row with a token of the test's own, as the open interface might register it.
    static std::int64_t device_with_token(int org, const std::string& code, const std::string& token,
                                          const std::string& more_columns = "", const std::string& more_values = "") {
        return device(org, code, ", device_token_hash" + more_columns,
                      ", encode(sha256(convert_to(" + q(token) + ", 'UTF8')), 'hex')" + more_values);
    }
    static FakeTerminal terminal(const std::string& token) { return FakeTerminal(client(), token); }

    // A face profile with the given photo bytes (stored as a data URL); the revision comes from the
    // shared sequence.
    static std::int64_t face(int org, int user, const std::string& bytes_base64, const std::string& mime = "image/png",
                             const std::string& sha = "") {
        std::string digest = sha.empty() ? std::string(64, 'a') : sha;
        return id_of("INSERT INTO ruvodev_native.user_face_profiles (org_num, user_id, photo_sha256, photo_mime, "
                     "photo_width, photo_height, face_photo_data, quality_status) VALUES (" + n(org) + ", " + n(user) +
                     ", " + q(digest) + ", " + q(mime) + ", 100, 120, " + q("data:" + mime + ";base64," + bytes_base64) +
                     ", 'ready') RETURNING rev");
    }
    static std::string device_field(std::int64_t id, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.devices WHERE id = " + n(id));
    }
};

}  // namespace tessaro::ta_devices::testing
