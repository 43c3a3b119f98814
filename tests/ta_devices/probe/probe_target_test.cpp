// Where a device is probed and with which greeting, from its stored address alone.
#include <gtest/gtest.h>

#include "ta_devices/probe/probe_target.hpp"

namespace tessaro::ta_devices::probe {
namespace {

TEST(ProbeTarget, ComesFromTheHostElseTheStreamAddress) {
    struct Case {
        std::string host;
        int port;
        std::string stream_url;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"", 0, "rtsp://admin:p@ss:w0rd@10.1.2.3:554/Streaming/101", "10.1.2.3:554"},
        {"", 0, "rtsp://10.1.2.3/live", "10.1.2.3:554"},
        {"", 0, "https://10.1.2.3/live", "10.1.2.3:443"},
        {"", 0, "http://10.1.2.3/live", "10.1.2.3:80"},
        {"", 0, "RTSP://10.1.2.3/live", "10.1.2.3:80"},
        {"", 0, "rtsp://[fe80::1]:8554/a", "fe80::1:8554"},
        {"", 0, "10.1.2.3:+8000", "10.1.2.3:8000"},
        {"", 0, "rtsp://10.1.2.3:99999/a", "10.1.2.3:99999:554"},
        {"", 0, "rtsp://10.1.2.3:/a", "10.1.2.3::554"},
        {"  10.1.2.3 ", 0, "rtsp://9.9.9.9:554/", "10.1.2.3:80"},
        {"10.1.2.3", 554, "", "10.1.2.3:554"},
        {"10.1.2.3", 70000, "", "10.1.2.3:80"},
        {"", 0, "   ", std::nullopt},
        {"", 0, "rtsp://user:pw@/x", std::nullopt},
        {" ", 0, "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto t = probe_target(c.host, c.port, c.stream_url);
        // Stops the whole test on a mismatch, so that past this line a present t guarantees that
        // *c.target can be read.
        ASSERT_EQ(t.has_value(), c.target.has_value()) << c.host << "|" << c.stream_url;
        if (t) {
            EXPECT_EQ(t->text(), *c.target) << c.host << "|" << c.stream_url;
        }
    }
}

TEST(ProbeKind, RtspThenTlsThenPlainHttp) {
    EXPECT_EQ(probe_kind("camera_rtsp", 80, ""), ProbeKind::Rtsp);
    EXPECT_EQ(probe_kind("visual_terminal", 554, ""), ProbeKind::Rtsp);
    // The leading space is ignored too; port 80 alone would have given HttpTcp.
    EXPECT_EQ(probe_kind("visual_terminal", 80, " RTSP://10.1.2.3/a"), ProbeKind::Rtsp) << "the kind ignores letter case";
    EXPECT_EQ(probe_kind("visual_terminal", 8443, ""), ProbeKind::Https);
    EXPECT_EQ(probe_kind("hikvision", 443, ""), ProbeKind::Https);
    EXPECT_EQ(probe_kind("hikvision", 80, "HTTPS://x/"), ProbeKind::Https);
    EXPECT_EQ(probe_kind("visual_terminal", 80, "http://x/"), ProbeKind::HttpTcp);
    EXPECT_EQ(probe_kind("k230_edge", 0, ""), ProbeKind::HttpTcp);
}

}  // namespace
}  // namespace tessaro::ta_devices::probe
