// Clients that try to wear the server down: idle and half-open connections beyond the limit, slow
// heads, trickled bodies, large bodies from callers the layers turn away, more body bytes at once
// than the server holds, clients that never read their answers, and pipelined garbage. Each must be
// cut off in time and in memory while other callers keep being served.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/http/readers.hpp"
#include "support/inprocess_server.hpp"
#include "support/raw_connection.hpp"

// Freed memory goes back to use quickly, so that resident memory shows what the server holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace tessaro::http {
namespace {

using namespace std::chrono_literals;
using testing::InProcessServer;
using testing::RawConnection;

std::atomic<int> echo_calls{0};

Application hostile_app() {
    Router r;
    r.add(Method::Get, "/hello", [](Request&) { return text_response(200, "hello"); });
    r.add(Method::Post, "/echo", [](Request& req) {
        echo_calls++;
        auto body = read_raw_body(req);
        return body ? text_response(200, std::to_string(body->size())) : to_response(std::move(body).error());
    });
    r.add(Method::Get, "/large", [](Request&) { return text_response(200, std::string(1024 * 1024, 'x')); });
    r.add(Method::Post, "/big", [](Request& req) {
        echo_calls++;
        auto body = read_raw_body(req);
        return body ? text_response(200, std::to_string(body->size())) : to_response(std::move(body).error());
    }, 1024 * 1024);
    return Application(std::move(r), {});
}

ServerOptions tight_options() {
    ServerOptions o;
    o.threads = 4;
    o.max_connections = 32;
    o.header_timeout = 1500ms;
    o.body_timeout = 1s;
    o.min_body_rate = 1000;
    o.body_rate_grace = 500ms;
    o.write_timeout = 1s;
    return o;
}

// A normal caller: answered, and quickly. A server held up by the hostile connections is slow on
// every try; a busy machine slows one try now and then, so the quickest of three counts.
void expect_served(const InProcessServer& server) {
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3 && quickest >= 500ms; ++attempt) {
        auto start = std::chrono::steady_clock::now();
        auto r = server.client().get("/hello");
        EXPECT_EQ(r.status, 200);
        quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(quickest, 500ms);
}

TEST(HostileClients, IdleConnectionsBeyondTheLimitMakeRoomForNewCallers) {
    InProcessServer server(hostile_app(), tight_options());
    std::vector<RawConnection> idle;
    for (int i = 0; i < 200; ++i) idle.emplace_back(server.port());
    // The ones that waited longest are closed to make room. Accepting and evicting take the server a
    // moment, on a loaded machine more than a fixed pause, so wait for the first eviction and then
    // for the count to settle.
    EXPECT_TRUE(idle.front().closed_by_server(5s));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server.server().open_connections() > 32u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(server.server().open_connections(), 32u);
    expect_served(server);
    // The newest are still open.
    EXPECT_FALSE(idle.back().closed_by_server(50ms));
}

TEST(HostileClients, AConnectionThatStaysIdleEndsAtTheHeadDeadline) {
    InProcessServer server(hostile_app(), tight_options());
    RawConnection keep_alive(server.port());
    ASSERT_TRUE(keep_alive.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(keep_alive.receive(300ms).find("200 OK"), std::string::npos);
    // The deadline counts from the answer, 300 ms before this point.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(keep_alive.closed_by_server(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(HostileClients, SlowHeadsAreCutAtTheHeadDeadlineWhileOthersAreServed) {
    InProcessServer server(hostile_app(), tight_options());
    std::vector<RawConnection> slow;
    for (int i = 0; i < 20; ++i) slow.emplace_back(server.port());
    // One byte of a never-ending head every 100 ms on every connection.
    auto start = std::chrono::steady_clock::now();
    std::string head = "GET /hello HTTP/1.1\r\nX-Slow: ";
    for (std::size_t i = 0; std::chrono::steady_clock::now() - start < 1200ms; ++i) {
        for (auto& c : slow) c.send(std::string(1, i < head.size() ? head[i] : 'a'));
        if (i % 4 == 0) expect_served(server);
        std::this_thread::sleep_for(100ms);
    }
    for (auto& c : slow) EXPECT_TRUE(c.closed_by_server(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(HostileClients, TrickledBodiesAreCutByTheMinimumRateBeforeAnyHandlerRuns) {
    auto options = tight_options();
    options.body_timeout = 10s;  // only the rate can end them here
    InProcessServer server(hostile_app(), options);
    echo_calls = 0;
    std::vector<RawConnection> slow;
    for (int i = 0; i < 10; ++i) {
        slow.emplace_back(server.port());
        slow.back().send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n");
    }
    // 10 bytes every 100 ms is 100 bytes a second, a tenth of the minimum.
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 1500ms) {
        for (auto& c : slow) c.send(std::string(10, 'b'));
        expect_served(server);
        std::this_thread::sleep_for(100ms);
    }
    for (auto& c : slow) EXPECT_TRUE(c.closed_by_server(1s));
    EXPECT_EQ(echo_calls, 0);

    // A body that keeps above the rate arrives whole, however long it takes.
    RawConnection steady(server.port());
    steady.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\n");
    for (int i = 0; i < 10; ++i) {
        steady.send(std::string(300, 'c'));
        std::this_thread::sleep_for(150ms);
    }
    auto answer = steady.receive(1s);
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\n\r\n3000"), std::string::npos) << answer;
}

TEST(HostileClients, ABurstDoesNotBuyATrickleTimeBeyondTheTotalLimit) {
    auto options = tight_options();
    options.body_timeout = 1s;  // each pause below it
    options.body_total_timeout = 2s;
    InProcessServer server(hostile_app(), options);
    echo_calls = 0;
    // Half the body at once earns half a minute at the minimum rate; a byte now and then keeps each
    // pause short.
    RawConnection c(server.port());
    ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n" + std::string(30000, 'a')));
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 6s) {
        c.send("a");
        closed = c.closed_by_server(400ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
    EXPECT_EQ(echo_calls, 0);
    expect_served(server);
}

TEST(HostileClients, BodiesHeldAtOnceStayWithinTheBudget) {
    auto options = tight_options();
    options.body_timeout = 5s;
    options.min_body_rate = 0;
    options.body_budget = 256 * 1024;
    InProcessServer server(hostile_app(), options);
    auto held = [&] { return server.server().body_bytes_held(); };
    // The first upload holds 150000 bytes while it waits for the rest.
    RawConnection first(server.port());
    ASSERT_TRUE(first.send("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n" + std::string(150000, 'a')));
    for (int i = 0; i < 100 && held() < 150000; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(held(), 150000u);

    // A second one that does not fit beside it is refused, not read.
    std::string second = "POST /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 150000\r\n\r\n" +
                         std::string(150000, 'b');
    auto refused = server.client().send_raw(second);
    EXPECT_EQ(refused.status, 503);
    // What the refused one held goes back once its answer is written.
    for (int i = 0; i < 200 && held() != 150000; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(held(), 150000u);
    // Small bodies and bodiless requests are still served.
    EXPECT_EQ(server.client().request("POST", "/echo", {}, "small").body, "5");
    expect_served(server);

    // Once the first is answered its bytes are free again, and the second fits.
    ASSERT_TRUE(first.send(std::string(50000, 'a')));
    auto answer = first.receive(2s);
    EXPECT_NE(answer.find("\r\n\r\n200000"), std::string::npos) << answer.substr(0, 200);
    EXPECT_EQ(server.client().send_raw(second).body, "150000");
    for (int i = 0; i < 100 && held() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(held(), 0u);
}

// A layer that needs only the head: it turns away callers without "x-caller" and counts its runs.
std::atomic<int> head_checks{0};
struct Caller {
    std::string name;
};

Layer caller_check() {
    return [](Request& req, const Service& next) {
        head_checks++;
        auto name = req.headers.find("x-caller");
        if (!name) return text_response(401, "who?");
        req.ext.set(Caller{*name});
        return next(req);
    };
}

// The statuses that a layer saw, from the server's threads.
struct StatusLog {
    std::mutex mutex;
    std::vector<int> statuses;
    void add(int status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    }
    std::vector<int> seen() {
        std::lock_guard lock(mutex);
        return statuses;
    }
};

Application guarded_app(StatusLog* log_of_answers) {
    Router r;
    r.add(Method::Post, "/upload", [](Request& req) {
        echo_calls++;
        auto body = read_raw_body(req);
        const Caller* caller = req.ext.get<Caller>();
        if (!body) return to_response(std::move(body).error());
        return text_response(200, (caller ? caller->name : "nobody") + " " + std::to_string(body->size()));
    }, 8 * 1024 * 1024);
    // Outside the check: sees every answer, the refusals made before a body was read included.
    Layer log = [log_of_answers](Request& req, const Service& next) {
        Response res = next(req);
        log_of_answers->add(res.status);
        return res;
    };
    return Application(std::move(r), {log, head_only(caller_check())});
}

TEST(HostileClients, ALargeBodyIsReadOnlyForARequestTheHeadOnlyLayersLetOn) {
    StatusLog statuses;
    auto options = tight_options();
    options.body_timeout = 5s;
    options.body_rate_grace = 5s;
    InProcessServer server(guarded_app(&statuses), options);
    echo_calls = 0;
    head_checks = 0;
    const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n";

    // Turned away on the head alone: the answer comes while the body has not been sent, without
    // "100 Continue", and the connection ends.
    for (std::string expect : {"", "Expect: 100-continue\r\n"}) {
        RawConnection c(server.port());
        ASSERT_TRUE(c.send(head + expect + "\r\n"));
        std::string answer;
        c.receive_until(answer, 2s, [](std::string_view a) { return a.find("who?") != std::string_view::npos; });
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
        EXPECT_TRUE(c.closed_by_server(3s));
    }
    // A chunked body, whose length nobody knows in advance, alike.
    auto chunked = server.client().send_raw("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(chunked.status, 401);
    EXPECT_EQ(echo_calls, 0);
    EXPECT_EQ(statuses.seen(), (std::vector<int>{401, 401, 401}));

    // Let on: "100 Continue" first, then the body is read, and the request meets the check again.
    head_checks = 0;
    RawConnection c(server.port());
    ASSERT_TRUE(c.send(head + "x-caller: known\r\nExpect: 100-continue\r\n\r\n"));
    std::string interim;
    c.receive_until(interim, 2s, [](std::string_view a) { return a.find("\r\n\r\n") != std::string_view::npos; });
    EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue")) << interim;
    ASSERT_TRUE(c.send(std::string(4194304, 'u')));
    std::string answer;
    c.receive_until(answer, 3s, [](std::string_view a) { return a.find("known 4194304") != std::string_view::npos; });
    EXPECT_NE(answer.find("known 4194304"), std::string::npos) << answer.substr(0, 300);
    EXPECT_EQ(head_checks, 2);

    // A body within the default limit is read first and meets the check in the chain, as always.
    head_checks = 0;
    auto small = server.client().request("POST", "/upload", {}, "small");
    EXPECT_EQ(small.status, 401);
    EXPECT_EQ(head_checks, 1);
    EXPECT_EQ(server.client().request("POST", "/upload", {{"x-caller", "k"}}, "small").body, "k 5");
}

TEST(HostileClients, ClientsThatNeverReadAreCutAtTheWriteTimeout) {
    InProcessServer server(hostile_app(), tight_options());
    std::string pipeline;
    for (int i = 0; i < 50; ++i) pipeline += "GET /large HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<RawConnection> deaf;
    for (int i = 0; i < 8; ++i) {
        deaf.emplace_back(server.port(), 4096);
        deaf.back().send(pipeline);
    }
    std::size_t before = testing::resident_kib();
    for (int i = 0; i < 5; ++i) {
        expect_served(server);
        std::this_thread::sleep_for(100ms);
    }
    // Each holds one answer at a time, never the fifty it asked for.
    EXPECT_LT(testing::resident_kib(), before + 32 * 1024);
    auto start = std::chrono::steady_clock::now();
    while (server.server().open_connections() > 0 && std::chrono::steady_clock::now() - start < 3s)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.server().open_connections(), 0u);
}

TEST(HostileClients, PipelinedGarbageIsRefusedAndServiceGoesOn) {
    InProcessServer server(hostile_app(), tight_options());
    std::mt19937 random(7);
    std::vector<std::future<std::string>> senders;
    for (int i = 0; i < 16; ++i) {
        std::string garbage(256 * 1024, '\0');
        for (char& c : garbage) c = static_cast<char>(random());
        // A good request first: it is answered before the garbage is refused.
        std::string bytes = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n" + garbage;
        senders.push_back(std::async(std::launch::async, [port = server.port(), bytes] {
            RawConnection c(port);
            c.send(bytes);
            return c.receive(2s);
        }));
    }
    expect_served(server);
    for (auto& s : senders) {
        std::string answers = s.get();
        EXPECT_TRUE(answers.starts_with("HTTP/1.1 200 OK")) << answers.substr(0, 200);
        EXPECT_NE(answers.find("HTTP/1.1 400 Bad Request"), std::string::npos) << answers.substr(0, 400);
    }
    expect_served(server);
}

TEST(HostileClients, MemoryStaysBoundedUnderAFloodOfHalfSentHeads) {
    // The client side holds a thousand sockets open.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
        limit.rlim_cur = 1200;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    auto options = tight_options();
    options.max_connections = 64;
    options.header_timeout = 30s;
    InProcessServer server(hostile_app(), options);
    // 30 KiB of a head that never ends, on ever more connections, all kept open by the client.
    std::string half_head = "GET /hello HTTP/1.1\r\nX-Pad: " + std::string(30 * 1024, 'p');
    std::vector<RawConnection> flood;
    std::size_t before = testing::resident_kib();
    std::size_t peak = before;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 100; ++i) {
            flood.emplace_back(server.port());
            flood.back().send(half_head);
        }
        std::this_thread::sleep_for(50ms);
        peak = std::max(peak, testing::resident_kib());
        // A connection pushed out to make room is shut down at once but leaves the count only when its
        // own handler has run, which a loaded machine may delay a little.
        for (int wait = 0; wait < 40 && server.server().open_connections() > 64u; ++wait)
            std::this_thread::sleep_for(50ms);
        EXPECT_LE(server.server().open_connections(), 64u);
    }
    expect_served(server);
    // A thousand such heads held at once would take 60 MiB and more; the limit keeps 64 of them.
    EXPECT_LT(peak - before, 24u * 1024) << "resident memory grew from " << before << " KiB to " << peak << " KiB";
}

}  // namespace
}  // namespace tessaro::http
