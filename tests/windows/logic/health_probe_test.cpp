// The verdict of the health probe on the answer of the health route, and how the body is read.
#include <gtest/gtest.h>

#include <deque>

#include "tray/health_probe.hpp"

namespace vorn::tray {
namespace {

// Plays back a scripted answer: each read takes one entry from chunks and notes how many bytes
// were asked for, which shows how the probe fills its buffer.
class FakeExchange final : public HealthExchange {
public:
    bool sends = true;
    std::optional<std::uint32_t> status = 200;
    std::deque<std::optional<std::string>> chunks;  // nullopt: a failed read
    std::vector<std::size_t> asked;
    bool closed = false;

    bool send_and_receive() override { return sends; }
    std::optional<std::uint32_t> status_code() override { return status; }
    std::optional<std::size_t> read(char* into, std::size_t max) override {
        asked.push_back(max);
        // Zero bytes mark the end of the body, so a test need not add an end entry.
        if (chunks.empty()) return 0;
        auto c = chunks.front();
        chunks.pop_front();
        if (!c) return std::nullopt;
        // A chunk longer than max is cut, and the rest is dropped rather than kept for the next
        // read.
        std::size_t n = std::min(max, c->size());
        std::copy_n(c->data(), n, into);
        return n;
    }
    void close() override { closed = true; }
};

const std::string kServerBody =
    R"({"build_date":"2026-12-15","db_ms":0,"git_sha":"22908451","runtime_kind":"windows_portable","status":"ok","uptime_seconds":90061,"version":"2026.12.15.2"})";

// The body is searched for fixed texts and not parsed as JSON, so a blank beside a colon is enough
// to fail. The uptime is read from the digits that follow: none gives 0, and a number too large
// for 64 bits gives UINT64_MAX instead of wrapping round. No value means not healthy.
TEST(HealthVerdict, NeedsBothTextsExactly) {
    struct Case {
        std::string body;
        std::optional<std::uint64_t> uptime;
    } cases[] = {
        {kServerBody, 90061},
        {R"({"status":"ok","uptime_seconds":0})", 0},
        {R"({"status":"ok","uptime_seconds":})", 0},
        {R"({"status": "ok","uptime_seconds":5})", std::nullopt},
        {R"({"status":"degraded","uptime_seconds":5})", std::nullopt},
        {R"({"status":"ok","uptime_seconds" :5})", std::nullopt},
        {R"({"status":"ok"})", std::nullopt},
        {R"({"uptime_seconds":12})", std::nullopt},
        {R"({"status":"ok","uptime_seconds":99999999999999999999999})", UINT64_MAX},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(health_verdict(c.body), c.uptime) << c.body;
}

TEST(HealthProbe, TheServersAnswerIsHealthy) {
    FakeExchange e;
    // The split falls in the middle of a key, so the verdict must come from the joined body. The
    // first read asks for 511 bytes and the second for the 471 that remain.
    e.chunks = {kServerBody.substr(0, 40), kServerBody.substr(40)};
    std::uint64_t uptime = 0;
    EXPECT_TRUE(probe_backend_health(e, uptime));
    EXPECT_EQ(uptime, 90061u);
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(e.asked.front(), 511u);
    EXPECT_EQ(e.asked[1], 511u - 40u) << "reads go on at the current end";
}

TEST(HealthProbe, AnythingButStatus200IsNotHealthy) {
    for (std::optional<std::uint32_t> status : {std::optional<std::uint32_t>(503), std::optional<std::uint32_t>(204),
                                                std::optional<std::uint32_t>()}) {
        FakeExchange e;
        e.status = status;
        e.chunks = {kServerBody};
        // A starting value of 7 shows that a failed probe leaves the caller's uptime alone.
        std::uint64_t uptime = 7;
        EXPECT_FALSE(probe_backend_health(e, uptime));
        EXPECT_EQ(uptime, 7u);
        EXPECT_TRUE(e.closed);
    }
}

TEST(HealthProbe, TextsBeyondTheFirst511BytesDoNotCount) {
    FakeExchange e;
    // After 500 blanks only 11 bytes of the real body fit into the 511, too few for either text.
    e.chunks = {std::string(500, ' ') + kServerBody};
    std::uint64_t uptime = 0;
    EXPECT_FALSE(probe_backend_health(e, uptime));
    EXPECT_EQ(e.asked.size(), 1u) << "reading stops at 511 bytes";

    FakeExchange edge;
    std::string body = R"({"uptime_seconds":3,"status":"ok"})";
    // Padding places the last byte of the body exactly at position 511, so this is the longest
    // body that still counts in full. Its uptime comes before the status, which shows that the
    // order does not matter.
    edge.chunks = {std::string(511 - body.size(), ' ') + body};
    EXPECT_TRUE(probe_backend_health(edge, uptime));
}

TEST(HealthProbe, AFailedReadEmptiesTheBody) {
    FakeExchange e;
    // The first chunk alone would be healthy, but the read error after it discards what has
    // arrived, so a broken transfer is not taken for a good answer.
    e.chunks = {kServerBody, std::nullopt};
    std::uint64_t uptime = 0;
    EXPECT_FALSE(probe_backend_health(e, uptime));
}

TEST(HealthProbe, NoAnswerIsNotHealthyAndStillClosesEverything) {
    FakeExchange e;
    e.sends = false;
    std::uint64_t uptime = 0;
    EXPECT_FALSE(probe_backend_health(e, uptime));
    EXPECT_TRUE(e.closed);
}

}  // namespace
}  // namespace vorn::tray
