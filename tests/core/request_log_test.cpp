// The request log in front of real routes over loopback, writing its rows into a real database:
// request ids, counters, the standard-error lines, the kinds of rows, the in-flight limit and the
// line of a request whose client went away.
#include <gtest/gtest.h>

#include <algorithm>

#include <regex>
#include <thread>

#include "core/error_log.hpp"
#include "core/http/readers.hpp"
#include "core/request_log.hpp"
#include "support/fixtures.hpp"
#include "support/inprocess_server.hpp"
#include "support/scoped_env.hpp"
#include "support/shared_db.hpp"
#include "support/stderr_capture.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using namespace std::chrono_literals;

// Answers the status of the "status" query key after "ms" milliseconds.
http::Response timed_answer(http::Request& req) {
    // Without query keys the answer is an immediate 200. A repeated key takes its last value, and
    // std::stoi throws on text that is not a number, so the tests must pass digits.
    int status = 200, ms = 0;
    for (const auto& [k, v] : http::parse_query_pairs(req.query)) {
        if (k == "status") status = std::stoi(v);
        if (k == "ms") ms = std::stoi(v);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return http::text_response(static_cast<std::uint16_t>(status), "done");
}

// Builds the id that the tests expect to be echoed: only spaces and tabs are cut, and only at the
// ends. A text of nothing but blanks becomes empty.
std::string text_of_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// Polls at most 500 times, 10 ms apart, so it gives up after about five seconds. It reports
// nothing when it gives up; a write that is still pending then shows up in the assertions that
// follow.
void wait_for_writes() {
    for (int i = 0; i < 500 && error_log_writes_in_flight() > 0; ++i) std::this_thread::sleep_for(10ms);
}

// One server, user and session serve the whole suite, while the log table is emptied before each
// test. The request counters are not reset between tests, so tests compare them with a value read
// beforehand.
class RequestLog : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        install_error_log_pool(pool());
        http::Router r;
        for (const char* path : {"/any", "/api/users/invitations/{id}/revoke", "/live/stream/x", "/api/health",
                                 "/api/ops/data/backups/{filename}", "/api/roles/catalog", "/apiroles",
                                 "/api/invitations/{token}/accept", "/apikey.php/media/face/{user_id}/{sha}"}) {
            // Each path answers both methods, because some tests post to the same routes that
            // others read.
            r.add(http::Method::Get, path, timed_answer);
            r.add(http::Method::Post, path, timed_answer);
        }
        server_ = new InProcessServer(http::Application(std::move(r), {request_log_layer}));
        // Organisation 3 and the real name given here are what the row of a signed-in request must
        // show later.
        int role = insert_role(db(), {.org_num = 3, .rules = "33"});
        int user = insert_account(db(), {.org_num = 3, .username = "zhang", .real_name = "张三", .role_id = role});
        token_ = insert_session(db(), user);
        user_id_ = std::to_string(user);
    }
    static void TearDownTestSuite() {
        delete server_;
    }
    void SetUp() override {
        // The wait has to come before the truncation: a write left over from the previous test
        // would otherwise land in the emptied table and be counted as this test's row.
        wait_for_writes();
        db().exec("TRUNCATE ruvodev_native.system_error_logs");
    }
    // Waits for the request's row write too (unless told not to), so rows land in call order.
    static HttpResult call(const std::string& target, HeaderList headers = {}, const char* method = "GET",
                           bool settle = true) {
        auto r = server_->client().request(method, target, headers);
        if (settle) wait_for_writes();
        return r;
    }
    // kind|severity|method|path|status|fingerprint|message|actor|name|org, oldest first.
    static std::vector<std::string> rows() {
        wait_for_writes();
        // concat_ws leaves out NULL values together with their separator but keeps empty strings.
        // An anonymous row therefore ends in "|0||0": actor 0, an empty name, organisation 0.
        std::string all = db().scalar(
            "SELECT string_agg(concat_ws('|', kind, severity, method, path, status_code, fingerprint, message, actor_id, "
            "actor_name, org_num), E'\\n' ORDER BY id) FROM ruvodev_native.system_error_logs");
        // Each row is one line of the aggregated text, so a message must not contain a line break.
        // Empty text yields no lines, which is how an empty table becomes an empty vector.
        std::vector<std::string> out;
        std::stringstream in(all);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    static inline InProcessServer* server_ = nullptr;
    static inline std::string token_, user_id_;
};

TEST_F(RequestLog, AQuickAnswerIsCountedAndGetsAFreshId) {
    // The capture starts before the request, since the test also has to show that a quick 200
    // writes no line at all.
    StderrCapture err;
    auto before = request_counters().requests_total.load();
    auto r = call("/any");
    EXPECT_EQ(r.status, 200);
    // The pattern is a version 4 UUID without dashes: 12 digits, the version digit 4, 3 digits, a
    // variant digit from 8 to b, then 15 more, which makes 32 in all.
    EXPECT_TRUE(std::regex_match(r.header("x-request-id"), std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
        << r.header("x-request-id");
    EXPECT_EQ(request_counters().requests_total.load(), before + 1);
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(rows().empty());
}

TEST_F(RequestLog, AUsableClientIdIsTrimmedAndEchoed) {
    // The flag tells whether the id is kept. Blanks around an id are cut, but a blank inside it,
    // an empty or all-blank id, or a byte outside ASCII makes the server use its own 32-character
    // id.
    const std::pair<const char*, bool> cases[] = {
        {"  abc-123  ", true}, {"\tX\t", true}, {"a b", false}, {"", false}, {"   ", false},
        {"\xC3\xA9", false},
    };
    for (auto [id, kept] : cases) {
        auto got = call("/any", {{"x-request-id", id}}).header("x-request-id");
        if (kept)
            EXPECT_EQ(got, text_of_trimmed(id)) << id;
        else
            EXPECT_EQ(got.size(), 32u) << id;
    }
    // The limit is 64 characters. An id of 65 is replaced as a whole, not cut to fit, so the
    // answer carries 32 characters.
    EXPECT_EQ(call("/any", {{"x-request-id", std::string(64, 'i')}}).header("x-request-id"), std::string(64, 'i'));
    EXPECT_EQ(call("/any", {{"x-request-id", std::string(65, 'i')}}).header("x-request-id").size(), 32u);
}

TEST_F(RequestLog, AServerErrorWritesALineAndARowWithoutTheQuery) {
    StderrCapture err;
    auto before_5xx = request_counters().error_5xx.load();
    // The query carries a key the handler ignores; it is there to show that nothing after the
    // question mark reaches the line or the row.
    auto r = call("/api/users/invitations/42/revoke?status=503&ms=20&secret=1", {{"x-request-id", "rid-1"}}, "POST");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(request_counters().error_5xx.load(), before_5xx + 1);
    std::smatch m;
    std::string line = err.text();
    // regex_match has to cover the entire captured text, so this also proves that exactly one line
    // was written and that the query is not in it.
    ASSERT_TRUE(std::regex_match(line, m,
                                 std::regex(R"(\[tessaro\] req=rid-1 POST /api/users/invitations/42/revoke status=503 ms=(\d+)\n)")))
        << line;
    // The duration read from the line is put into the expected row message below, so line and row
    // must report the same measurement and not two separate clock readings.
    int ms = std::stoi(m[1]);
    EXPECT_GE(ms, 20);
    auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    // The path column keeps the real number 42, while the fingerprint has {id} in its place, so
    // that requests for different invitations share one fingerprint.
    EXPECT_EQ(got[0], "http_5xx|error|POST|/api/users/invitations/42/revoke|503|"
                      "http_5xx:POST /api/users/invitations/{id}/revoke [503]|服务端 HTTP 503 错误 (" +
                          std::to_string(ms) + " ms)|0||0");
    EXPECT_EQ(db().scalar("SELECT request_id FROM ruvodev_native.system_error_logs"), "rid-1");
}

TEST_F(RequestLog, RowsAreChosenByStatusTimeAndPath) {
    StderrCapture err;
    auto slow_before = request_counters().slow_requests.load();
    call("/live/stream/x?ms=750");                  // slow, but a stream: line only
    call("/api/health?ms=600");                     // excluded path: line only
    call("/api/ops/data/backups/a.zip?ms=600");     // excluded prefix: line only
    call("/any?status=429&ms=5");                   // throttled, any path
    call("/api/roles/catalog?status=403&ms=3");     // refused under /api/
    call("/apiroles?status=403");                   // not under /api/: nothing
    call("/api/roles/catalog?status=403&ms=800");   // slow wins over refused
    // The four slow requests are those of 750, 600, 600 and 800 ms. Being excluded from the rows
    // does not exclude a path from this counter, and neither does a 403 status.
    EXPECT_EQ(request_counters().slow_requests.load(), slow_before + 4);
    auto got = rows();
    // Of seven requests only the 429, the quick 403 under /api/ and the slow 403 leave a row.
    // call() waits for each write, so the rows can be checked by position.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].starts_with("rate_limit|warn|GET|/any|429|rate_limit:GET /any [429]|触发频控限流 HTTP 429 (")) << got[0];
    EXPECT_TRUE(got[1].starts_with("forbidden|warn|GET|/api/roles/catalog|403|forbidden:GET /api/roles/catalog [403]|"
                                   "权限校验拒绝 HTTP 403 ("))
        << got[1];
    // The handler sleeps 800 ms, so the pattern accepts 800 to 899 ms and leaves about 100 ms for
    // overhead. The kind is slow_api although the status is 403.
    EXPECT_TRUE(std::regex_match(got[2], std::regex(R"(slow_api\|warn\|GET\|/api/roles/catalog\|403\|slow_api:GET /api/roles/catalog \[403\]\|接口响应缓慢 \(8\d\d ms, HTTP 403\)\|0\|\|0)")))
        << got[2];
    std::string lines = err.text();
    // The text starts with the blank before the method because the request id in front of it is
    // generated and differs on each run.
    EXPECT_NE(lines.find(" GET /live/stream/x status=200 ms="), std::string::npos) << lines;
    EXPECT_NE(lines.find(" GET /api/health status=200 ms="), std::string::npos);
    EXPECT_EQ(lines.find("/apiroles"), std::string::npos);
    // No captured line may hold a question mark, which covers the queries of all the requests
    // above at once.
    EXPECT_EQ(lines.find("?"), std::string::npos);
}

TEST_F(RequestLog, RowsNameTheSessionsUserOrTheSingleOrganisation) {
    // The actor's id, real name and organisation are found through the session cookie; the handler
    // itself never looks at who is asking.
    call("/any?status=500", {{"Cookie", "ruvodev_session=" + token_}});
    auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with("|" + user_id_ + "|张三|3")) << got[0];

    ScopedEnv env;
    env.set("RUVODEV_SINGLE_ORG", " 7 ");
    // The first request's row has to go, because exactly one row is expected again.
    db().exec("TRUNCATE ruvodev_native.system_error_logs");
    // This cookie matches no session, so the actor stays 0 with an empty name, and the
    // organisation comes from the environment value, whose blanks are ignored.
    call("/any?status=500", {{"Cookie", "ruvodev_session=" + std::string(64, 'a')}});
    got = rows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with("|0||7")) << got[0];
}

TEST_F(RequestLog, CredentialsInPathsAreMaskedInLinesAndRows) {
    StderrCapture err;
    // Status 500 makes each request produce both a line and a row, so one call checks the masking
    // in both places.
    call("/api/invitations/0123456789abcdef0123456789abcdef/accept?status=500", {}, "POST");
    call("/apikey.php/media/face/12/c0ffee42?status=500");
    std::string lines = err.text();
    EXPECT_NE(lines.find(" POST /api/invitations/{token}/accept status=500"), std::string::npos) << lines;
    // Only the last segment is masked here. The user id 12 stays readable in the line and in the
    // row's path, and becomes {id} only in the fingerprint.
    EXPECT_NE(lines.find(" GET /apikey.php/media/face/12/{sha} status=500"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("0123456789abcdef"), std::string::npos);
    // The rows are written by background tasks, so they may land in either order.
    auto got = rows();
    ASSERT_EQ(got.size(), 2u);
    // Both rows begin with "http_5xx|error|", so sorting is decided by the method and puts GET
    // before POST, whichever was stored first.
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(got[0].starts_with("http_5xx|error|GET|/apikey.php/media/face/12/{sha}|500|"
                                   "http_5xx:GET /apikey.php/media/face/{id}/{sha} [500]|"))
        << got[0];
    EXPECT_TRUE(got[1].starts_with("http_5xx|error|POST|/api/invitations/{token}/accept|500|"
                                   "http_5xx:POST /api/invitations/{token}/accept [500]|"))
        << got[1];
}

TEST_F(RequestLog, AtMost64RowWritesAreInFlight) {
    // Holding the table keeps every admitted write waiting.
    auto locker = db::DbPool::open(db().url(), db::PoolOptions{});
    ASSERT_TRUE(locker);
    // The lock belongs to this transaction and lasts until its commit. It is taken through a
    // separate pool, so that the writers wait on it from other connections.
    auto tx = locker->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->exec("LOCK TABLE ruvodev_native.system_error_logs IN ACCESS EXCLUSIVE MODE"));
    // The calls must not settle: no write can finish while the table is locked, so each wait would
    // run to its full limit. All 70 requests still get their answer although only 64 writes are
    // admitted.
    for (int i = 0; i < 70; ++i) ASSERT_EQ(call("/any?status=500", {}, "GET", false).status, 500);
    EXPECT_EQ(error_log_writes_in_flight(), 64);
    ASSERT_TRUE(tx->commit());
    // The six writes over the limit were dropped, not queued: releasing the lock yields 64 rows
    // and not 70.
    EXPECT_EQ(rows().size(), 64u);
    EXPECT_EQ(error_log_writes_in_flight(), 0);
}

TEST_F(RequestLog, AClientThatLeavesGetsAnAbortedLineAndNothingElse) {
    // The client closes while the handler runs; or it closes at once while every server thread is
    // busy, so that the server reads its request and its close together.
    struct Case {
        std::chrono::milliseconds stay;
        int busy;
    };
    // In the first case the client leaves after 200 ms of a 1200 ms handler. In the second, eight
    // requests occupy the server and the client leaves without staying.
    for (auto [stay, busy] : {Case{200ms, 0}, Case{0ms, 8}}) {
        SCOPED_TRACE(busy);
        StderrCapture err;
        auto total = request_counters().requests_total.load();
        std::vector<std::thread> holders;
        // The holders answer 200 after 400 ms, which is too quick for a line of their own;
        // otherwise the match on the whole captured text below would fail.
        for (int i = 0; i < busy; ++i) holders.emplace_back([] { call("/any?ms=400", {}, "GET", false); });
        if (busy) std::this_thread::sleep_for(200ms);
        auto answer = server_->client().send_raw(
            "GET /any?status=500&ms=1200 HTTP/1.1\r\nHost: x\r\nx-request-id: gone-1\r\n\r\n", stay);
        // Status 0 means that the client left without having read an answer.
        EXPECT_EQ(answer.status, 0);
        for (auto& t : holders) t.join();
        // The wait outlasts the 1200 ms handler, so a line or row written when it finishes would
        // be there for the checks below to catch.
        std::this_thread::sleep_for(1500ms);
        std::smatch m;
        std::string line = err.text();
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\[tessaro\] req=gone-1 GET /any ABORTED ms=(\d+)\n)")))
            << line;
        // A figure under 1000 ms shows that the line was written when the client left and not when
        // the handler ended at 1200 ms.
        EXPECT_LT(std::stoi(m[1]), 1000);
        // Only the holders are added to the total; the aborted request is not counted, and its
        // status=500 leaves no row.
        EXPECT_EQ(request_counters().requests_total.load(), total + busy);
        EXPECT_TRUE(rows().empty());
    }
}

TEST(ErrorLogRows, ASignInFailureRowCarriesItsCodeAndCutTexts) {
    const TestDatabase& db = shared_database();
    const db::DbPool& pool = shared_pool();
    wait_for_writes();
    db.exec("TRUNCATE ruvodev_native.system_error_logs");  // the rows of the request log's tests
    // Rows of different calls may be stored in any order.
    record_auth_failure(pool, true, 5, std::string(100, 'n'), std::string(70, '1'), "ORG_DISABLED", "该单位已停用登录");
    // The organisation passed is 5 again, but this failure is stored under 0 with status 401,
    // while the one above keeps 5 and gets 403.
    record_auth_failure(pool, false, 5, "李四", "10.0.0.1", "INVALID_CREDENTIALS", std::string(500, 'x'));
    wait_for_writes();
    // The rows are picked by status because their order is not fixed. The name of 100 characters
    // is cut to 80 and the address of 70 to 64.
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', org_num, kind, severity, fingerprint, method, path, status_code, duration_ms, "
                        "actor_id, length(actor_name), length(client_ip), request_id, message) FROM "
                        "ruvodev_native.system_error_logs WHERE status_code = 403"),
              "5|auth_fail|warn|auth_fail:POST /api/session [403]|POST|/api/session|403|0|0|80|64||[ORG_DISABLED] 该单位已停用登录");
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', org_num, status_code, actor_name, length(message)) FROM "
                        "ruvodev_native.system_error_logs WHERE status_code = 401"),
              "0|401|李四|400");
}

TEST(ErrorLogRows, ClientAddressesComeFromTheForwardingHeaders) {
    auto ip = [](std::vector<std::pair<const char*, std::string>> fields) {
        http::Headers h;
        for (auto& [k, v] : fields) h.add(k, v);
        return client_ip(h);
    };
    // The first entry of the forwarded list wins. When it is blank or holds bytes outside ASCII,
    // x-real-ip is used instead; if that is unusable too, the result is empty. An address of 80
    // characters is cut to 64.
    EXPECT_EQ(ip({{"x-forwarded-for", " 203.0.113.5 , 10.0.0.1"}}), "203.0.113.5");
    EXPECT_EQ(ip({{"x-forwarded-for", " , 10.0.0.1"}, {"x-real-ip", " 198.51.100.2 "}}), "198.51.100.2");
    EXPECT_EQ(ip({{"x-forwarded-for", "caf\xC3\xA9"}, {"x-real-ip", "198.51.100.2"}}), "198.51.100.2");
    EXPECT_EQ(ip({{"x-real-ip", "bad\x01"}}), "");
    EXPECT_EQ(ip({}), "");
    EXPECT_EQ(ip({{"x-forwarded-for", std::string(80, '9')}}), std::string(64, '9'));
}

TEST(ErrorLogRows, TheSingleOrganisationIsANonNegativeNumber) {
    ScopedEnv env;
    // Blanks and a plus sign are accepted. A negative number, other text and a value too large for
    // an int all give 0, the same as having no setting; nothing is clamped.
    const std::pair<const char*, int> cases[] = {{" 7 ", 7}, {"+8", 8}, {"-3", 0}, {"x", 0}, {"", 0}, {"99999999999", 0}};
    for (auto [value, org] : cases) {
        env.set("RUVODEV_SINGLE_ORG", value);
        EXPECT_EQ(single_org_mode(), org) << value;
    }
    env.set("RUVODEV_SINGLE_ORG", nullptr);
    EXPECT_EQ(single_org_mode(), 0);
}

TEST(ErrorLogRows, FingerprintsNameTheRouteShape) {
    // Digits become {id}; a UUID becomes {uid} with or without dashes. The last two cases have 33
    // and 31 hex digits, one off the 32 needed, and stay as they are. The method is trimmed and
    // put in capitals, the query is dropped and a trailing slash is kept.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {" post ", "/api/users/007/x", "http_5xx:POST /api/users/{id}/x [500]"},
        {"GET", "/a/550e8400-e29b-41d4-a716-446655440000/b", "http_5xx:GET /a/{uid}/b [500]"},
        {"GET", "/a/550e8400e29b41d4a716446655440000", "http_5xx:GET /a/{uid} [500]"},
        {"GET", "/a/v2beta/", "http_5xx:GET /a/v2beta/ [500]"},
        {"GET", "/a/550e8400e29b41d4a71644665544000a0", "http_5xx:GET /a/550e8400e29b41d4a71644665544000a0 [500]"},
        {"GET", "/a/0123456789abcdef0123456789abcde?x=1", "http_5xx:GET /a/0123456789abcdef0123456789abcde [500]"},
    };
    for (auto [method, path, expected] : cases) EXPECT_EQ(error_fingerprint("http_5xx", method, path, 500), expected) << path;
}

}  // namespace
}  // namespace tessaro
