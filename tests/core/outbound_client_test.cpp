// The outbound HTTP client against the fake outside server on the loopback: methods, headers and
// bodies as sent, time limits, refused and broken connections, certificate checks, body caps while
// receiving, redirects, proxies, connection reuse, and the request's log line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/encoding.hpp"
#include "core/outbound/client.hpp"
#include "core/outbound/curl_client.hpp"
#include "core/outbound/proxy.hpp"
#include "fakes/fake_server.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/stderr_capture.hpp"

namespace tessaro::outbound {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeRequest;
using testing::FakeServer;
using testing::ScopedEnv;

// No proxy of the machine's environment may reach these tests unless a test sets one.
class OutboundTest : public ::testing::Test {
  protected:
    OutboundTest() {
        // Both spellings are cleared because the client honours lower and upper case names.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env_.set(name, nullptr);
    }

    // Gives tests a base request to adjust. The limit of 5 s keeps a stalled exchange from hanging
    // the run; tests about time limits set a shorter one.
    Request get(std::string url) {
        Request r;
        r.url = std::move(url);
        r.total_timeout = 5s;
        return r;
    }

    ScopedEnv env_;
    // Created before the constructor's body clears the variables, and kept while tests change
    // them, so the proxy choice has to be made when a request is sent and not when the client is
    // built.
    std::unique_ptr<Client> client_ = make_curl_client();
};

TEST_F(OutboundTest, SendsTheRequestAsGivenAndReadsTheAnswer) {
    FakeServer server;
    server.on("POST", "/api/items", [](const FakeRequest& r) {
        return FakeAnswer::json(201, {{"echo", r.json()}}).with_header("X-Trace", "t-1");
    });
    Request r = get(server.url("/api/items?page=2&access_token=s3cret"));
    r.method = "POST";
    r.headers = {{"Content-Type", "application/json"}, {"X-Custom", "值"}};
    r.body = R"({"name":"张三"})";
    auto answer = client_->send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status(), 201);
    // The server sent "X-Trace"; the lookup has to ignore case.
    EXPECT_EQ(answer->head.header("x-trace").value_or(""), "t-1");
    EXPECT_EQ(nlohmann::json::parse(answer->body)["echo"]["name"], "张三");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/items?page=2&access_token=s3cret");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("x-custom"), "值");
    EXPECT_EQ(seen[0].body, R"({"name":"张三"})");
    // libcurl can add "Expect: 100-continue" to a request with a body and then hold the body back
    // until the server agrees.
    EXPECT_FALSE(seen[0].has_header("expect"));
}

TEST_F(OutboundTest, EachMethodGoesOutAsItselfAndABodyKeepsTheTypeItWasGiven) {
    FakeServer server;
    server.otherwise(
        [](const FakeRequest& r) { return FakeAnswer::text(200, r.method == "HEAD" ? "" : "ok"); });
    // The order matters: the checks below pick requests by position, with HEAD at 1, POST at 2,
    // PUT at 3 and DELETE at 5.
    for (std::string method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
        Request r = get(server.url("/m"));
        r.method = method;
        if (method == "PUT") r.body = "raw bytes";
        auto answer = client_->send(r);
        ASSERT_TRUE(answer) << method << ": " << answer.error().message;
        EXPECT_EQ(answer->status(), 200) << method;
        EXPECT_EQ(answer->body, method == "HEAD" ? "" : "ok") << method;
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[1].method, "HEAD");
    EXPECT_EQ(seen[3].method, "PUT");
    EXPECT_EQ(seen[3].body, "raw bytes");
    // libcurl would call the body a form; without a type of the caller's it goes without one.
    EXPECT_FALSE(seen[3].has_header("content-type"));
    // A POST without a body still has to state a length of zero, so the server does not wait for
    // content.
    EXPECT_EQ(seen[2].header("content-length"), "0");
    EXPECT_EQ(seen[5].method, "DELETE");
}

TEST_F(OutboundTest, BasicAuthenticationIsSentButNeverLogged) {
    FakeServer server;
    server.on("POST", "/ISAPI/AccessControl/AcsEvent", FakeAnswer::json(200, {{"AcsEvent", {}}}));
    Request r = get(server.url("/ISAPI/AccessControl/AcsEvent?format=json&token=q-secret"));
    r.method = "POST";
    r.basic_auth = BasicAuth{"admin", "pässw0rd!"};
    r.headers = {{"Content-Type", "application/json"}};
    r.body = "{}";
    testing::StderrCapture log;
    ASSERT_TRUE(client_->send(r));
    std::string lines = log.text();

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The password's non-ASCII letter goes into the base64 text as the UTF-8 bytes of this source,
    // without conversion.
    EXPECT_EQ(seen[0].header("authorization"), "Basic " + encoding::base64_encode("admin:pässw0rd!"));
    // The expected address stops at the path: the whole query is cut, not just the parameters that
    // look secret, which is why "format=" is among the forbidden texts below.
    EXPECT_NE(
        lines.find("[tessaro] outbound POST " + server.url("/ISAPI/AccessControl/AcsEvent") + " status=200"),
        std::string::npos)
        << lines;
    for (const std::string& secret : std::vector<std::string>{
             "pässw0rd", "Basic", encoding::base64_encode("admin:pässw0rd!"), "q-secret", "format="})
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret << " in " << lines;
}

TEST_F(OutboundTest, TheLogLineNamesTheFailureAndTheCallersTag) {
    FakeServer server;
    server.on("GET", "/slow", FakeAnswer::hang());
    Request r = get(server.url("/slow?key=abc"));
    r.total_timeout = 200ms;
    r.log_tag = "[platform_sync]";
    testing::StderrCapture log;
    ASSERT_FALSE(client_->send(r));
    std::string lines = log.text();
    // The caller's tag takes the place of "[tessaro]". The search ends at "ms=" because the
    // elapsed time differs from run to run.
    EXPECT_NE(lines.find("[platform_sync] outbound GET " + server.url("/slow") + " error=timeout ms="),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("key=abc"), std::string::npos);
}

TEST(LoggableUrl, KeepsOnlySchemeHostPortAndPath) {
    // User info, query and fragment are dropped, and an empty path becomes "/". The scheme is
    // lowered while the host keeps its case, and an IPv6 host keeps its brackets. Text that does
    // not parse gives a fixed phrase, so none of it reaches the log.
    const std::pair<std::string, std::string> cases[] = {
        {"https://user:pw@example.test:8443/a/b?token=s#frag", "https://example.test:8443/a/b"},
        {"http://127.0.0.1", "http://127.0.0.1/"},
        {"https://[::1]:9/x?y", "https://[::1]:9/x"},
        {"HTTP://Host.Example/p", "http://Host.Example/p"},
        {"not a url", "(not an address)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(loggable_url(in), out) << in;
}

TEST_F(OutboundTest, TimeLimitsEndSilentAndSlowPeers) {
    FakeServer server;
    server.on("GET", "/hang", FakeAnswer::hang());
    server.on("GET", "/late", FakeAnswer::text(200, "late").after(2s));
    FakeAnswer slow_body = FakeAnswer::text(200, "body");
    // Delays only the body, so the head arrives well inside the limit and the time runs out
    // halfway through the answer.
    slow_body.body_delay = 2s;
    server.on("GET", "/slow-body", slow_body);
    for (std::string path : {"/hang", "/late"}) {
        Request r = get(server.url(path));
        r.total_timeout = 300ms;
        auto start = Clock::now();
        auto answer = client_->send(r);
        auto took = Clock::now() - start;
        ASSERT_FALSE(answer) << path;
        EXPECT_EQ(answer.error().kind, ErrorKind::Timeout) << path;
        // No head arrived before the limit, so the error must not carry one.
        EXPECT_FALSE(answer.error().head) << path;
        // Far above the limit of 300 ms to allow for a slow machine, yet below the 2 s of "/late",
        // so a client that waited for that answer would fail.
        EXPECT_LT(took, 1500ms) << path;
    }
    // The head came in time, the body did not: the failure still carries the status.
    Request r = get(server.url("/slow-body"));
    r.total_timeout = 300ms;
    auto answer = client_->send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Timeout);
    ASSERT_TRUE(answer.error().head);
    EXPECT_EQ(answer.error().head->status, 200);
}

TEST_F(OutboundTest, TheHeadIsTimedWhenItArrives) {
    FakeServer server;
    FakeAnswer a = FakeAnswer::text(200, "done");
    // The head leaves after 100 ms and the body 300 ms later, which sets the two moments clearly
    // apart.
    a.delay = 100ms;
    a.body_delay = 300ms;
    server.on("GET", "/t", a);
    auto start = Clock::now();
    auto answer = client_->send(get(server.url("/t")));
    auto end = Clock::now();
    ASSERT_TRUE(answer);
    // Both bounds lie slightly under the configured delays to leave room for timer precision. If
    // received_at were taken when the whole answer was done, the second difference would be near
    // zero and fail.
    EXPECT_GE(answer->head.received_at - start, 90ms);
    EXPECT_GE(end - answer->head.received_at, 250ms);
}

TEST_F(OutboundTest, ConnectionFailuresAreToldApart) {
    FakeServer server;
    server.on("GET", "/close", FakeAnswer::close());
    server.on("GET", "/garbage", FakeAnswer::raw("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"));
    struct Case {
        std::string url;
        ErrorKind kind;
    };
    // A port where nobody listens is Refused. A peer that accepts and then hangs up, or answers in
    // something other than HTTP, is a Connection failure.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(testing::free_port()) + "/", ErrorKind::Refused},
        {server.url("/close"), ErrorKind::Connection},
        {server.url("/garbage"), ErrorKind::Connection},  // another protocol's answer
    };
    for (const auto& c : cases) {
        auto answer = client_->send(get(c.url));
        ASSERT_FALSE(answer) << c.url;
        EXPECT_EQ(answer.error().kind, c.kind) << c.url << ": " << answer.error().message;
        EXPECT_FALSE(answer.error().message.empty());
    }
}

TEST_F(OutboundTest, OnlyHttpAddressesAndWellFormedHeadersAreSent) {
    FakeServer server;
    const std::string port = std::to_string(server.port());
    // The list covers other schemes, a missing scheme, an empty address, a missing host and a raw
    // space in the path. Several of them name the running server's port, so the count of requests
    // at the end shows that nothing was sent to it.
    for (const std::string& url : std::vector<std::string>{
             "ftp://127.0.0.1:" + port + "/", "file:///etc/passwd", "127.0.0.1:" + port + "/x", "", "http://",
             "gopher://127.0.0.1:" + port + "/", "http://127.0.0.1:" + port + "/a b"}) {
        auto answer = client_->send(get(url));
        ASSERT_FALSE(answer) << url;
        EXPECT_EQ(answer.error().kind, ErrorKind::InvalidUrl) << url;
    }
    Request injected = get(server.url("/"));
    // Written out as it stands, the line break would end X-A and start a second header, so the
    // request has to be refused as a whole.
    injected.headers = {{"X-A", "1\r\nX-Injected: 2"}};
    auto answer = client_->send(injected);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Setup);
    Request bad_name = get(server.url("/"));
    bad_name.headers = {{"X A", "1"}};
    EXPECT_FALSE(client_->send(bad_name));
    Request bad_method = get(server.url("/"));
    // TRACE is outside the six methods sent in the test above.
    bad_method.method = "TRACE";
    EXPECT_FALSE(client_->send(bad_method));
    // Each refusal came before anything reached the server.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(OutboundTest, CertificatesAreCheckedUnlessTheCallerOptsOut) {
    FakeServer server({.tls = true});
    // A status of 401 shows that an HTTP failure is still an answer: once the connection stands,
    // send() succeeds and the caller reads the status.
    server.on("GET", "/", FakeAnswer::text(401, "who are you"));
    auto checked = client_->send(get(server.url("/")));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, ErrorKind::Tls) << checked.error().message;
    // The handshake failed, so no HTTP request was ever sent over the connection.
    EXPECT_EQ(server.requests().size(), 0u);

    Request trusting = get(server.url("/"));
    trusting.verify_tls = false;
    auto answer = client_->send(trusting);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status(), 401);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].tls);
    // The trusting connection is not reused for a checked request.
    auto again = client_->send(get(server.url("/")));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::Tls);
}

TEST_F(OutboundTest, BodiesOverTheCapAreRefusedWithoutBeingHeld) {
    // Two mebibytes, 2 * 1024 * 1024. The bodies below are this size or one byte more, to test the
    // exact edge.
    constexpr std::size_t kCap = 2'097'152;
    FakeServer server;
    FakeAnswer declared = FakeAnswer::bytes(200, std::string(1000, 'x'), "image/jpeg");
    // Announces more than the cap but has only 1000 bytes to send, so the refusal has to come from
    // the declared length alone.
    declared.declared_length = 3'000'000;
    declared.body_delay = 3s;  // the refusal must not wait for the body
    server.on("GET", "/declared", declared);
    server.on("GET", "/endless", FakeAnswer::endless());
    // A chunked body announces no length, so the client can only count what arrives; the byte
    // after the cap is the first that may end the transfer.
    FakeAnswer chunked_over = FakeAnswer::bytes(200, std::string(kCap + 1, 'y'), "image/jpeg");
    chunked_over.kind = FakeAnswer::Kind::Chunked;
    server.on("GET", "/chunked-over", chunked_over);
    FakeAnswer chunked_at = chunked_over;
    // Exactly the cap is still allowed.
    chunked_at.body.resize(kCap);
    server.on("GET", "/chunked-at", chunked_at);
    server.on("GET", "/whole-over", FakeAnswer::bytes(200, std::string(kCap + 1, 'z'), "image/jpeg"));

    for (std::string path : {"/declared", "/endless", "/chunked-over", "/whole-over"}) {
        Request r = get(server.url(path));
        r.max_body_bytes = kCap;
        auto start = Clock::now();
        auto answer = client_->send(r);
        ASSERT_FALSE(answer) << path;
        EXPECT_EQ(answer.error().kind, ErrorKind::TooLarge) << path << ": " << answer.error().message;
        // The head had arrived before the cap was passed, so the error keeps it, as it does for a
        // body that times out.
        ASSERT_TRUE(answer.error().head) << path;
        EXPECT_EQ(answer.error().head->status, 200);
        // Less than the 3 s that "/declared" holds its body back, so waiting for the body would
        // fail here.
        EXPECT_LT(Clock::now() - start, 2s) << path;
    }
    Request r = get(server.url("/chunked-at"));
    r.max_body_bytes = kCap;
    auto answer = client_->send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body.size(), kCap);
}

TEST_F(OutboundTest, AFailureStatusCanEndAtItsHead) {
    FakeServer server;
    server.on("GET", "/fail", FakeAnswer::text(500, std::string(100'000, 'e')));
    server.on("GET", "/ok", FakeAnswer::text(200, "fine"));
    Request r = get(server.url("/fail"));
    r.read_body_of_failures = false;
    auto failed = client_->send(r);
    // Leaving the body unread is not an error: the result is a normal answer with the status and
    // an empty body.
    ASSERT_TRUE(failed) << failed.error().message;
    EXPECT_EQ(failed->status(), 500);
    EXPECT_EQ(failed->body, "");
    // The same request goes out again with the option still off, to show that it affects failure
    // statuses only.
    r.url = server.url("/ok");
    auto ok = client_->send(r);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "fine");
    // By default the failure's body is read like any other.
    auto whole = client_->send(get(server.url("/fail")));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body.size(), 100'000u);
}

TEST_F(OutboundTest, RedirectsAreFollowedOnlyAsFarAsAllowed) {
    FakeServer server;
    // Each hop points to the next, up to hop4, which leads to hop5. Starting at hopN therefore
    // takes 5 - N redirects to arrive.
    for (int i = 1; i <= 4; ++i)
        server.on("GET", "/hop" + std::to_string(i),
                  FakeAnswer::redirect(302, "/hop" + std::to_string(i + 1)));
    server.on("GET", "/hop5", FakeAnswer::text(200, "arrived"));
    server.on("GET", "/to-ftp", FakeAnswer::redirect(301, "ftp://127.0.0.1/file"));

    // Without max_redirects set, the redirect itself is the answer and the caller sees its
    // Location header.
    auto unfollowed = client_->send(get(server.url("/hop1")));
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->status(), 302);
    EXPECT_EQ(unfollowed->head.header("location").value_or(""), "/hop2");

    Request three = get(server.url("/hop2"));  // hop2 -> 3 -> 4 -> 5: three redirects
    three.max_redirects = 3;
    auto arrived = client_->send(three);
    ASSERT_TRUE(arrived) << arrived.error().message;
    EXPECT_EQ(arrived->status(), 200);
    EXPECT_EQ(arrived->body, "arrived");

    // From hop1 the way to hop5 takes four redirects, one more than allowed. The call fails
    // instead of handing back the last 302.
    Request four = get(server.url("/hop1"));
    four.max_redirects = 3;
    auto too_many = client_->send(four);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind, ErrorKind::TooManyRedirects);

    // The redirect count would permit this hop. It is the target's scheme that is refused, so the
    // rule for addresses also holds for those a server supplies.
    Request ftp = get(server.url("/to-ftp"));
    ftp.max_redirects = 3;
    auto refused = client_->send(ftp);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidUrl) << refused.error().message;
}

TEST_F(OutboundTest, CredentialsStayWithTheHostTheyWereGivenFor) {
    FakeServer other;
    other.on("GET", "/landing", FakeAnswer::text(200, "elsewhere"));
    FakeServer server;
    // The same fake answers on another name of the loopback: a different host to the client.
    const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/landing";
    server.on("GET", "/away", FakeAnswer::redirect(302, elsewhere));
    Request r = get(server.url("/away"));
    r.max_redirects = 1;
    // Two sources of credentials are set at once, basic_auth and a header written by the caller,
    // and neither may reach the second host.
    r.basic_auth = BasicAuth{"u", "p"};
    r.headers = {{"Authorization", "Bearer platform-token"}};
    auto answer = client_->send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "elsewhere");
    // Looks at the requests of the server behind the redirect, since the first host is entitled to
    // the credentials.
    auto seen = other.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_header("authorization")) << seen[0].header("authorization");
}

TEST_F(OutboundTest, AnExplicitProxyCarriesPlainAndTunnelledRequests) {
    FakeServer proxy;
    FakeServer plain;
    plain.on("GET", "/p", FakeAnswer::text(200, "plain via proxy"));
    FakeServer secure({.tls = true});
    secure.on("GET", "/s", FakeAnswer::text(200, "tunnelled"));

    Request r = get(plain.url("/p?x=1"));
    r.proxy = {ProxyMode::Explicit, proxy.base_url(), ""};
    auto answer = client_->send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "plain via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // For plain http a proxy receives the full address as the target and passes on only path and
    // query, which is what the server sees two lines below.
    EXPECT_EQ(proxy.requests()[0].target, plain.url("/p?x=1"));  // absolute form
    ASSERT_EQ(plain.requests().size(), 1u);
    EXPECT_EQ(plain.requests()[0].target, "/p?x=1");

    Request s = get(secure.url("/s"));
    s.verify_tls = false;
    s.proxy = {ProxyMode::Explicit, proxy.base_url(), ""};
    auto tunnelled = client_->send(s);
    ASSERT_TRUE(tunnelled) << tunnelled.error().message;
    EXPECT_EQ(tunnelled->body, "tunnelled");
    // The count grows by one only: the proxy sees the CONNECT, and the request for "/s" passes
    // through it encrypted.
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(proxy.requests()[1].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[1].target, "127.0.0.1:" + std::to_string(secure.port()));
    ASSERT_EQ(secure.requests().size(), 1u);
    EXPECT_TRUE(secure.requests()[0].tls);
}

TEST_F(OutboundTest, ProxyFailuresAreProxyErrors) {
    FakeServer refusing;
    FakeServer secure({.tls = true});
    // The fake matches CONNECT by its target, which is host and port instead of a path.
    refusing.on("CONNECT", "127.0.0.1:" + std::to_string(secure.port()), FakeAnswer::text(407, "pay first"));
    Request s = get(secure.url("/"));
    s.verify_tls = false;
    s.proxy = {ProxyMode::Explicit, refusing.base_url(), ""};
    auto refused = client_->send(s);
    ASSERT_FALSE(refused);
    // The 407 comes from the proxy and not from the server asked for, so it must not be returned
    // as an ordinary answer with that status.
    EXPECT_EQ(refused.error().kind, ErrorKind::Proxy) << refused.error().message;

    Request gone = get(secure.url("/"));
    // Nobody listens on this port. The same failure would be Refused for a direct request, but
    // here it concerns the proxy and is reported as such.
    gone.proxy = {ProxyMode::Explicit, "http://127.0.0.1:" + std::to_string(testing::free_port()), ""};
    auto unreachable = client_->send(gone);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, ErrorKind::Proxy) << unreachable.error().message;
    // Neither failure may fall back to a direct connection.
    EXPECT_EQ(secure.requests().size(), 0u);
}

TEST_F(OutboundTest, TheEnvironmentsProxiesApplyByScheme) {
    FakeServer proxy;
    FakeServer plain;
    plain.on("GET", "/", FakeAnswer::text(200, "ok"));
    // Tells whether a request used the proxy by comparing the proxy's request count before and
    // after. This works only because requests here go out one at a time.
    auto through_proxy = [&](Request r) {
        std::size_t before = proxy.requests().size();
        auto answer = client_->send(r);
        EXPECT_TRUE(answer) << answer.error().message;
        return proxy.requests().size() > before;
    };
    Request r = get(plain.url("/"));

    // libcurl by itself reads http_proxy in lower case only, so the upper case form takes effect
    // through the client's own choice.
    env_.set("HTTP_PROXY", proxy.base_url().c_str());
    EXPECT_TRUE(through_proxy(r));
    Request direct = r;
    direct.proxy.mode = ProxyMode::None;  // whatever the environment says
    EXPECT_FALSE(through_proxy(direct));
    // The server's address is second in the list, so entries after the first have to be compared
    // too.
    env_.set("NO_PROXY", "example.test,127.0.0.1");
    EXPECT_FALSE(through_proxy(r));
    env_.set("NO_PROXY", nullptr);

    // An http address does not take the https proxy.
    env_.set("HTTP_PROXY", nullptr).set("HTTPS_PROXY", proxy.base_url().c_str());
    EXPECT_FALSE(through_proxy(r));
    // HTTPS_PROXY is still set but does not fit an http address, so the general variable steps in.
    env_.set("ALL_PROXY", proxy.base_url().c_str());
    EXPECT_TRUE(through_proxy(r));
}

TEST_F(OutboundTest, ChoosingTheProxyFollowsTheEnvironmentsNames) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string scheme;
        std::string proxy;
        std::string no_proxy;
    };
    const Case cases[] = {
        {{}, "https", "", ""},
        {{{"HTTPS_PROXY", "http://p:1"}}, "https", "http://p:1", ""},
        {{{"HTTPS_PROXY", "http://p:1"}}, "http", "", ""},
        {{{"HTTP_PROXY", " http://p:2 "}, {"NO_PROXY", "a.test"}}, "http", "http://p:2", "a.test"},
        {{{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}},
         "https",
         "http://lower:1",
         ""},
        {{{"https_proxy", "  "}, {"HTTPS_PROXY", "http://upper:1"}}, "https", "http://upper:1", ""},
        {{{"ALL_PROXY", "http://all:3"}}, "https", "http://all:3", ""},
        {{{"HTTP_PROXY", "http://p:2"}, {"ALL_PROXY", "http://all:3"}}, "http", "http://p:2", ""},
        {{{"NO_PROXY", "a.test"}}, "http", "", ""},
    };
    for (const auto& c : cases) {
        // Lives for one round only, so that a case does not see the variables of the one before;
        // the fixture has already cleared those of the machine.
        ScopedEnv env;
        for (const auto& [name, value] : c.env) env.set(name, value);
        ProxyChoice choice = choose_proxy({}, c.scheme);
        EXPECT_EQ(choice.proxy, c.proxy) << c.scheme << " " << c.env.size();
        EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.scheme << " " << c.env.size();
        // With mode None the result stays empty although the case's variables are still set.
        EXPECT_EQ(choose_proxy({ProxyMode::None, "", ""}, c.scheme).proxy, "");
    }
    // An address given by the caller is trimmed like one from the environment.
    EXPECT_EQ(choose_proxy({ProxyMode::Explicit, " http://x:1 ", "y"}, "http").proxy, "http://x:1");
}

TEST_F(OutboundTest, ConnectionsArePooledAndTheClientServesManyThreads) {
    FakeServer server;
    server.otherwise([](const FakeRequest& r) { return FakeAnswer::text(200, r.path); });
    for (int i = 0; i < 5; ++i) {
        auto answer = client_->send(get(server.url("/seq" + std::to_string(i))));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "/seq" + std::to_string(i));
    }
    // Five requests in a row share one connection, which requires the client to keep it open
    // between calls.
    EXPECT_EQ(server.connections_accepted(), 1u);

    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto answer = client_->send(get(server.url(path)));
                // Comparing the body with the thread's own path also catches an answer delivered
                // to the wrong caller. Threads only count successes, and the checks run after the
                // join.
                if (answer && answer->body == path) ++good;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 80);
    // At most the pooled connection from the first loop plus one for each of the 8 threads;
    // without reuse the 80 requests would need far more.
    EXPECT_LE(server.connections_accepted(), 1u + 8u);
}

TEST_F(OutboundTest, TheSharedClientIsOneClient) {
    FakeServer server;
    server.on("GET", "/", FakeAnswer::text(200, "shared"));
    // Compares addresses, so each call has to return the same object and with it the same pool of
    // connections.
    EXPECT_EQ(&shared_client(), &shared_client());
    auto answer = shared_client().send(get(server.url("/")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "shared");
}

}  // namespace
}  // namespace tessaro::outbound
