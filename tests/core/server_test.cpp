// The HTTP server over loopback: keep-alive and pipelining, HEAD, body limits, streamed answers,
// refusals of malformed requests, handlers that block, and the graceful drain.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/http/readers.hpp"
#include "support/inprocess_server.hpp"

namespace tessaro::http {
namespace {

using testing::HttpClient;
using testing::InProcessServer;

// A streamed body of total_ bytes that repeats the alphabet. Each byte depends only on its
// position in the whole stream, so the content is the same however the server sizes its reads.
class CountingSource : public BodySource {
public:
    CountingSource(std::size_t total, bool known) : total_(total), known_(known) {}
    // Decides the framing of the answer: a known length leads to Content-Length, and nullopt to a
    // chunked body.
    std::optional<std::uint64_t> length() const override {
        return known_ ? std::optional<std::uint64_t>(total_) : std::nullopt;
    }
    std::optional<std::size_t> read(std::span<char> out) override {
        // Never gives more than is left, and 0 once all is sent, which marks the end. With a
        // buffer of 65536 and a total of 300000, four reads are full, the fifth gives 37856 and
        // the sixth 0.
        std::size_t n = std::min(out.size(), total_ - sent_);
        // Counting from sent_ carries the pattern on across reads: after 65536 bytes the next
        // letter is 'q', as 65536 % 26 is 16. Restarting at 'a' in each read would break the match
        // with expected_stream.
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (sent_ + i) % 26);
        sent_ += n;
        return n;
    }

private:
    std::size_t total_, sent_ = 0;
    bool known_;
};

// The same pattern as CountingSource, built in one go, so that a piece lost, repeated or swapped
// in transit makes the comparison fail.
std::string expected_stream(std::size_t n) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Counts the /slow handlers that have begun. It is atomic because server threads raise it while a
// test thread polls it, and it is shared by the tests of this process, so each one that waits on
// it sets it to 0 first.
std::atomic<int> slow_started{0};

// Sends the bytes on one connection and reads until the server closes it.
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
    // The reply is complete only when the server closes the connection, so the bytes sent should
    // lead to that: a "Connection: close", an HTTP/1.0 request or a head that the server refuses.
    // Otherwise the call waits for as long as the server keeps the connection open.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // recv gives 0 when the server has closed its side and a negative number on an error. Either
    // ends the loop, and what came before is kept.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// The routes the server tests share, with no layers around them, so an answer comes straight from
// a handler, the router or the server itself.
Application test_app() {
    Router r;
    r.add(Method::Get, "/hello", [](Request& req) {
        Response res = text_response(200, "hello " + req.peer.ip);
        return res;
    });
    r.add(Method::Post, "/echo", [](Request& req) {
        auto body = read_raw_body(req);
        // read_raw_body gives either the body or an error. The error carries its own answer, which
        // is how a body over the limit becomes a 413 here.
        return body ? text_response(200, std::string(*body)) : to_response(std::move(body).error());
    });
    // Its limit of 1048576 bytes replaces the default, and it answers with the size only, so a
    // test need not compare a large body.
    r.add(Method::Post, "/big", [](Request& req) {
        auto body = read_raw_body(req);
        return body ? text_response(200, std::to_string(body->size())) : to_response(std::move(body).error());
    }, 1024 * 1024);
    r.add(Method::Post, "/ignores-body", [](Request&) { return text_response(200, "ignored"); });
    r.add(Method::Get, "/stream", [](Request& req) {
        Response res;
        res.headers.set("content-type", "application/octet-stream");
        // The query picks the framing: "/stream?known" announces the length, and plain "/stream"
        // does not. The response holds the source by shared pointer, since it is read after this
        // handler has returned.
        res.stream = std::make_shared<CountingSource>(300000, req.query == "known");
        return res;
    });
    r.add(Method::Get, "/slow", [](Request&) {
        // Raised before the sleep, so a test that sees the counter change knows that the handler
        // is still busy for about 600 ms.
        slow_started++;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return text_response(200, "slow done");
    });
    return Application(std::move(r), {});
}

// Four threads leave room for a quick request while /slow blocks one. The header timeout of 5
// seconds is longer than the 3 seconds that the drain test allows, so a drain that waited it out
// would be noticed.
ServerOptions small_options() {
    ServerOptions o;
    o.threads = 4;
    o.header_timeout = std::chrono::seconds(5);
    return o;
}

TEST(HttpServer, ServesKeepAliveAndPipelinedRequests) {
    InProcessServer server(test_app(), small_options());
    // Both requests go out in one write. Only the second asks to close: the first must leave the
    // connection open, and the close lets raw_exchange return.
    std::string two = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto first = server.client().send_raw(two);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "hello 127.0.0.1");
    EXPECT_TRUE(first.has_header("date"));

    // Both answers arrive, in order, on the one connection.
    std::string all = raw_exchange(server.port(), two);
    // The search starts at 1 to pass over the status line of the first answer, which stands at
    // position 0.
    auto second = all.find("HTTP/1.1 200", 1);
    ASSERT_NE(second, std::string::npos) << all;
    EXPECT_EQ(testing::parse_http_answer(std::string_view(all).substr(second), false).body, "hello 127.0.0.1");
}

TEST(HttpServer, HeadGivesTheHeadersOfGetWithoutBody) {
    InProcessServer server(test_app(), small_options());
    auto r = server.client().request("HEAD", "/hello");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), "15");
    EXPECT_EQ(r.body, "");
}

TEST(HttpServer, EnforcesTheRouteBodyLimit) {
    InProcessServer server(test_app(), small_options());
    auto client = server.client();
    std::string at_limit(kDefaultBodyLimit, 'x');
    // A body of exactly the limit is still accepted; the next request is one byte longer and is
    // refused.
    EXPECT_EQ(client.request("POST", "/echo", {}, at_limit).body.size(), kDefaultBodyLimit);

    auto over = client.request("POST", "/echo", {}, at_limit + "y");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");

    // A route of its own limit takes the same body.
    EXPECT_EQ(client.request("POST", "/big", {}, at_limit + "y").body, std::to_string(kDefaultBodyLimit + 1));

    // The limit matters only to a handler that reads the body.
    EXPECT_EQ(client.request("POST", "/ignores-body", {}, at_limit + "y").status, 200);

    // Chunked bodies are cut off at the limit as they arrive.
    std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk is 400 in hex, thus 1024 bytes, and 70 of them make 71680. That total has to stay
    // above kDefaultBodyLimit for the 413 to come. No Content-Length announces it, so the server
    // can only find out by counting.
    for (int i = 0; i < 70; ++i) chunked += "400\r\n" + std::string(1024, 'z') + "\r\n";
    chunked += "0\r\n\r\n";
    EXPECT_EQ(client.send_raw(chunked).status, 413);
}

TEST(HttpServer, AnswersExpectContinue) {
    InProcessServer server(test_app(), small_options());
    // With this header a client may hold back its body until the server sends an interim 100. The
    // answer that counts is the final 200, and the echo shows that the body arrived whole.
    auto r = server.client().request("POST", "/echo", {{"Expect", "100-continue"}}, "abc");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "abc");
}

TEST(HttpServer, StreamsAnswersWithAndWithoutLength) {
    InProcessServer server(test_app(), small_options());
    // Without a query the source gives no length, so the answer must be chunked and still decode
    // to the same 300000 bytes.
    auto chunked = server.client().get("/stream");
    EXPECT_EQ(chunked.status, 200);
    EXPECT_EQ(chunked.header("transfer-encoding"), "chunked");
    EXPECT_EQ(chunked.body, expected_stream(300000));

    auto sized = server.client().get("/stream?known");
    EXPECT_EQ(sized.header("content-length"), "300000");
    EXPECT_EQ(sized.body, expected_stream(300000));
}

TEST(HttpServer, RefusesMalformedRequestsWithoutFalling) {
    InProcessServer server(test_app(), small_options());
    auto client = server.client();
    EXPECT_EQ(client.send_raw("GARBAGE\r\n\r\n").status, 400);
    EXPECT_EQ(client.send_raw("GET /hello HTTP/9.9\r\n\r\n").status, 400);
    // One header of 40000 bytes is well formed but too large, so it gets 431 and not the 400 of a
    // syntax error.
    std::string huge_header = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n";
    EXPECT_EQ(client.send_raw(huge_header).status, 431);
    EXPECT_EQ(client.send_raw("POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n").status, 400);
    // A body the parser cannot read is answered too, not dropped with the connection.
    EXPECT_EQ(client.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n").status, 400);
    // The chunk says 2 bytes and "{}" fills it, but "XX" follows where the line end must stand.
    EXPECT_EQ(client.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}XX0\r\n\r\n").status, 400);
    // After all the refusals the server must still serve an ordinary request.
    EXPECT_EQ(client.get("/hello").status, 200);
}

// Framing that a proxy in front may read otherwise than the server lets a request hide in another's
// body ("request smuggling"). Each such head is refused and the connection closed, so that nothing
// after it is read as a request of its own.
TEST(HttpServer, RefusesFramingThatCouldHideARequest) {
    InProcessServer server(test_app(), small_options());
    // A complete request for a route that answers "hello ...", so its trace would be easy to find
    // if the server ever ran it.
    const std::string hidden = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
    // The length covers the hidden request exactly, 32 bytes. Whoever goes by it sees a body, and
    // whoever goes by another reading of the head sees a second request.
    const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
    struct Case {
        const char* story;
        std::string head;  // up to the blank line; the hidden request follows as the body
        int status;
    };
    // Each head is ambiguous or breaks a framing rule and gets 400, except the last: "gzip,
    // chunked" is properly framed but needs a decoder the server does not have, hence 501.
    std::vector<Case> cases = {
        {"a coding that is not chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n", 400},
        {"chunked, then identity, beside a length",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n" + length, 400},
        {"chunked, then gzip, beside a length",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n" + length, 400},
        {"a length, then chunked", "POST /echo HTTP/1.1\r\nHost: x\r\n" + length + "Transfer-Encoding: chunked\r\n", 400},
        {"chunked twice in one field", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n", 400},
        {"chunked in two fields", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
        {"an empty coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n" + length, 400},
        {"chunked on HTTP/1.0", "POST /echo HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", 400},
        {"HTTP/1.1 without Host", "POST /echo HTTP/1.1\r\n" + length, 400},
        {"Host twice", "POST /echo HTTP/1.1\r\nHost: x\r\nHost: y\r\n" + length, 400},
        {"a coding the server does not decode, before chunked",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
    };
    for (const auto& c : cases) {
        std::string answers = raw_exchange(server.port(), c.head + "\r\n" + hidden);
        auto first = testing::parse_http_answer(answers, false);
        EXPECT_EQ(first.status, c.status) << c.story << ": " << answers.substr(0, 200);
        // One answer, then the end: the hidden request is never answered.
        EXPECT_EQ(answers.find("HTTP/1.1", 1), std::string::npos) << c.story << ": " << answers;
        // Catches two failures: the hidden request answered by /hello, and the body accepted and
        // echoed by /echo, as its text contains "/hello".
        EXPECT_EQ(answers.find("hello"), std::string::npos) << c.story << ": " << answers;
    }
    // Sound framing is served as before: chunked alone, and HTTP/1.0 without Host.
    std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "2\r\nok\r\n0\r\n\r\n";
    EXPECT_EQ(testing::parse_http_answer(raw_exchange(server.port(), chunked), false).body, "ok");
    // HTTP/1.0 closes after the answer by default, so raw_exchange returns without a Connection
    // header.
    auto old_client = testing::parse_http_answer(raw_exchange(server.port(), "GET /hello HTTP/1.0\r\n\r\n"), false);
    EXPECT_EQ(old_client.status, 200);
}

TEST(HttpServer, ABlockedHandlerStallsOnlyItsOwnRequest) {
    InProcessServer server(test_app(), small_options());
    // Reset before the request starts; a count left by an earlier test would end the wait below
    // too soon.
    slow_started = 0;
    auto slow = std::async(std::launch::async, [&] { return server.client().get("/slow"); });
    while (slow_started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.client().get("/hello").status, 200);
    // /slow sleeps for 600 ms and had only just begun, so an answer within 300 ms cannot have
    // waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(slow.get().body, "slow done");
}

TEST(HttpServer, DrainsGracefully) {
    auto server = std::make_unique<InProcessServer>(test_app(), small_options());
    std::uint16_t port = server->port();
    slow_started = 0;
    // The thread takes the port by value and uses a client of its own, so it does not touch the
    // server object while stop() runs on it.
    auto slow = std::async(std::launch::async, [port] { return HttpClient(port).get("/slow"); });
    while (slow_started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An idle keep-alive connection must not hold the drain up.
    int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    auto start = std::chrono::steady_clock::now();
    server->stop();
    // The running request needs at most about 600 ms more, so 3 seconds leaves a wide margin, yet
    // is too short for a drain that waits for the idle connection to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The request that was in progress when stop() began must get its full answer and not a cut
    // connection.
    auto r = slow.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "slow done");
    // After the drain the port must refuse new connections, so the listening socket has to be
    // closed too.
    EXPECT_FALSE(testing::port_accepts(port));
    ::close(idle);
}

}  // namespace
}  // namespace tessaro::http
