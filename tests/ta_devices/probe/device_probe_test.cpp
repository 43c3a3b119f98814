// The device network probe through the real server against loopback peers: an RTSP camera, a web
// server on an RTSP port, an HTTP terminal, a TLS terminal with a certificate of its own making, and
// ports that stay silent, close at once or refuse; what the probe writes and answers for each.
#include <gtest/gtest.h>

#include <regex>

#include "fakes/fake_server.hpp"
#include "support/http_client.hpp"
#include "ta_devices/device_server.hpp"

namespace tessaro::ta_devices {
namespace {

using tessaro::testing::FakeAnswer;
using tessaro::testing::FakeServer;
using testing::DeviceRoutes;
using testing::HttpResult;
using testing::n;
using testing::q;

constexpr int kOrg = 7401;

class DeviceProbe : public DeviceRoutes {
protected:
    static void SetUpTestSuite() {
        admin_ = login({.org_num = kOrg, .id = 740101}, 2);
        equipment_ = login({.org_num = kOrg, .id = 740102}, 0, "22");
        plain_ = login({.org_num = kOrg, .id = 740103}, 0, "30");
        foreign_admin_ = login({.org_num = 7402, .id = 740201}, 2);
    }
    static std::int64_t device_at(const std::string& code, const std::string& type, const std::string& host, int port,
                                  const std::string& stream_url = "") {
        return id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type, host, port, stream_url, "
                     "status, last_error) VALUES (" + n(kOrg) + ", " + q(code) + ", " + q("设备" + code) + ", " + q(type) +
                     ", " + q(host) + ", " + n(port) + ", " + q(stream_url) + ", 'pending', 'earlier') RETURNING id");
    }
    static Json probe(std::int64_t id, const std::string& token = admin_) {
        HttpResult r = post(token, "/api/ta/devices/" + n(id) + "/probe");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    static std::string task_of(std::int64_t device) {
        return scalar("SELECT state || '|' || (payload->>'reachable') || '|' || (payload->>'latency_ms') || '|' || "
                      "(payload->>'target') || '|' || affected_count || '|' || created_by || '|' || (finished_at IS NOT NULL) "
                      "FROM attendance_native.device_sync_tasks WHERE device_id = " + n(device) +
                      " AND task_type = 'network_probe' ORDER BY id DESC LIMIT 1");
    }
    static void expect_unreachable(const Json& answer, std::int64_t device, const std::string& summary_start) {
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["status"], "offline");
        EXPECT_EQ(answer["latency_ms"], 2500);
        std::string summary = answer["summary"];
        EXPECT_TRUE(summary.starts_with(summary_start)) << summary;
        EXPECT_EQ(device_field(device, "status || '|' || last_error || '|' || (last_heartbeat_at IS NULL)"),
                  "offline|" + summary + "|true");
        EXPECT_TRUE(task_of(device).starts_with("failed|false|2500|")) << task_of(device);
    }
    static void expect_reachable(const Json& answer, std::int64_t device) {
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(answer["status"], "online");
        EXPECT_LT(answer["latency_ms"].get<std::int64_t>(), 2500);
        EXPECT_EQ(device_field(device, "status || '|' || last_error || '|' || (last_heartbeat_at IS NOT NULL)"), "online||true");
        EXPECT_EQ(task_of(device), "done|true|" + answer["latency_ms"].dump() + "|" + answer["target"].get<std::string>() +
                                       "|0|740101|true");
    }
    static inline std::string admin_, equipment_, plain_, foreign_admin_;
};

TEST_F(DeviceProbe, AnRtspCameraAnswersItsOptionsRequest) {
    FakeServer camera;
    camera.on("OPTIONS", "*", FakeAnswer::raw("RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE\r\n\r\n"));
    auto id = device_at("cam1", "camera_rtsp", "", 0, "rtsp://admin:secret@127.0.0.1:" + n(camera.port()) + "/Streaming/101");
    Json a = probe(id);
    const std::string target = "127.0.0.1:" + n(camera.port());
    EXPECT_EQ(a["target"], target);
    EXPECT_TRUE(std::regex_match(a["summary"].get<std::string>(),
                                 std::regex("RTSP 真实响应成功（" + target + " · RTSP/1.0 200 OK · [0-9]+ ms）")))
        << a["summary"];
    expect_reachable(a, id);
    auto sent = camera.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "OPTIONS");
    EXPECT_EQ(sent[0].target, "*");
    EXPECT_EQ(sent[0].header("CSeq"), "1");
    EXPECT_EQ(sent[0].header("User-Agent"), "VORN-Time-Probe/1.0");
    EXPECT_FALSE(sent[0].has_header("Authorization")) << "the stream's credentials are not used";
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                     " AND action = 'ta.device.probe' AND resource_id = " + n(id)),
              "1");

    FakeServer lower;
    lower.on("OPTIONS", "*", FakeAnswer::raw("rtsp/1.0 200 ok\r\n\r\n"));
    auto lower_case = device_at("cam2", "camera_rtsp", "127.0.0.1", lower.port());
    expect_reachable(probe(lower_case), lower_case);
}

TEST_F(DeviceProbe, AWebServerOnAnRtspTargetIsNotACamera) {
    FakeServer web;  // answers 404 to what it was not scripted for
    auto id = device_at("cam3", "camera_rtsp", "127.0.0.1", web.port());
    Json a = probe(id);
    expect_unreachable(a, id, "端口响应非 RTSP 协议 (127.0.0.1:" + n(web.port()) + "): HTTP/1.1 404");
}

TEST_F(DeviceProbe, AnHttpTerminalAnswersItsHeadRequestWithAnyByte) {
    FakeServer terminal;
    terminal.on("HEAD", "/", FakeAnswer::raw("x"));
    auto id = device_at("t1", "visual_terminal", " 127.0.0.1 ", terminal.port());
    Json a = probe(id, equipment_);
    EXPECT_TRUE(a["summary"].get<std::string>().starts_with("HTTP/TCP 真实响应成功（127.0.0.1:" + n(terminal.port()) + " · x · "))
        << a["summary"];
    EXPECT_EQ(a["ok"], true);
    auto sent = terminal.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "HEAD");
    EXPECT_EQ(sent[0].header("Host"), "127.0.0.1");
    EXPECT_EQ(sent[0].header("Connection"), "close");
}

TEST_F(DeviceProbe, ATlsTerminalWithItsOwnCertificateIsReachableWhateverItsStatus) {
    FakeServer terminal(FakeServer::Options{.tls = true});
    terminal.on("GET", "/", FakeAnswer::text(401, "login first"));
    auto id = device_at("tls1", "hikvision", "", 0, "https://127.0.0.1:" + n(terminal.port()) + "/ISAPI");
    Json a = probe(id);
    EXPECT_TRUE(std::regex_match(a["summary"].get<std::string>(),
                                 std::regex("HTTPS 真实握手成功（127\\.0\\.0\\.1:" + n(terminal.port()) + " · HTTP 401 · [0-9]+ ms）")))
        << a["summary"];
    expect_reachable(a, id);
    ASSERT_EQ(terminal.requests().size(), 1u);
    EXPECT_TRUE(terminal.requests()[0].tls);

    const std::uint16_t closed = tessaro::testing::free_port();
    auto refused = device_at("tls2", "hikvision", "", 0, "https://127.0.0.1:" + n(closed) + "/");
    expect_unreachable(probe(refused), refused, "HTTPS 连接失败 (127.0.0.1:" + n(closed) + "): ");
    FakeServer silent(FakeServer::Options{.tls = true});
    silent.on("GET", "/", FakeAnswer::hang());
    auto slow = device_at("tls3", "hikvision", "", 0, "https://127.0.0.1:" + n(silent.port()) + "/");
    expect_unreachable(probe(slow), slow, "HTTPS 握手超时 (127.0.0.1:" + n(silent.port()) + " > 2500 ms)，设备未开机或网络不可达");
}

TEST_F(DeviceProbe, SilentClosingAndRefusingPortsAreUnreachable) {
    FakeServer silent;
    silent.on("HEAD", "/", FakeAnswer::hang());
    auto quiet = device_at("q1", "visual_terminal", "127.0.0.1", silent.port());
    auto start = std::chrono::steady_clock::now();
    Json a = probe(quiet);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    expect_unreachable(a, quiet, "连接或协议握手超时 (127.0.0.1:" + n(silent.port()) + " > 2500 ms)，设备未开机或网络不可达");

    FakeServer closing;
    closing.on("OPTIONS", "*", FakeAnswer::close());
    auto closer = device_at("c1", "camera_rtsp", "127.0.0.1", closing.port());
    expect_unreachable(probe(closer), closer,
                       "对端未返回任何协议响应 (127.0.0.1:" + n(closing.port()) + ")，可能无真实设备监听");

    const std::uint16_t closed = tessaro::testing::free_port();
    auto refused = device_at("r1", "visual_terminal", "127.0.0.1", closed);
    start = std::chrono::steady_clock::now();
    expect_unreachable(probe(refused), refused, "TCP 连接失败 (127.0.0.1:" + n(closed) + "): ");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << "a refusal does not wait for the deadline";
}

TEST_F(DeviceProbe, RefusesDevicesWithoutAddressOrOutsideTheOrganisation) {
    auto bare = device_at("push-only", "visual_terminal", "  ", 80, " ");
    HttpResult r = post(admin_, "/api/ta/devices/" + n(bare) + "/probe");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "该设备未配置 IP/主机地址或 RTSP 流地址，仅支持设备端主动上报心跳");
    EXPECT_EQ(device_field(bare, "status || '|' || last_error"), "pending|earlier");
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.device_sync_tasks WHERE device_id = " + n(bare)), "0");

    EXPECT_EQ(post(foreign_admin_, "/api/ta/devices/" + n(bare) + "/probe").json()["error"], "设备不存在");
    EXPECT_EQ(post(admin_, "/api/ta/devices/99999999/probe").status, 404);
    EXPECT_EQ(post(admin_, "/api/ta/devices/x/probe").status, 400);
    EXPECT_EQ(post(plain_, "/api/ta/devices/" + n(bare) + "/probe").json()["error"], "当前账号没有此权限");
}

}  // namespace
}  // namespace tessaro::ta_devices
