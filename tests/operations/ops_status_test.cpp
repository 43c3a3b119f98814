// The operations status and the queue retry through the real server, with the request log's lines
// and rows as the real binary writes them.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/db/pool.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using namespace std::chrono_literals;

// Drives the status route and the queue retry of the shared server over HTTP, then checks the
// answers, the database and the server's stderr. The suite writes its rows once, and the tests use
// them in the order they stand here. The counts and the empty audit table are checked before the
// one retry that succeeds, because that retry changes the rows and adds an audit entry. Two tests
// break the schema for a single request and repair it at once, so that later tests find the tables
// whole.
class Status : public DatabaseTest {
protected:
    // Organisation 1 is the one under test. The rows of organisation 2 are there to be left out,
    // so a query that forgets the organisation gives a count that is one too high.
    static void SetUpTestSuite() {
        const TestDatabase& db = DatabaseTest::db();
        // The four roles tell the rule from the level: the lower one shares rule 33 with the
        // administrator but has scope 1, the last one shares scope 2 but lacks the rule, and the
        // auditor holds rule 61 at scope 0.
        int admin = insert_role(db, {.org_num = 1, .rules = "33", .scope = 2});
        int auditor = insert_role(db, {.org_num = 1, .title = "审计", .rules = "61", .scope = 0});
        int lower = insert_role(db, {.org_num = 1, .title = "配置员", .rules = "33", .scope = 1});
        int none = insert_role(db, {.org_num = 1, .title = "员工", .rules = "30", .scope = 2});
        admin_id_ = insert_account(db, {.org_num = 1, .username = "admin", .real_name = "管理员甲", .role_id = admin});
        admin_ = insert_session(db, admin_id_);
        auditor_ = insert_session(db, insert_account(db, {.org_num = 1, .username = "aud", .role_id = auditor}));
        lower_ = insert_session(db, insert_account(db, {.org_num = 1, .username = "low", .role_id = lower}));
        none_ = insert_session(db, insert_account(db, {.org_num = 1, .username = "none", .role_id = none}));
        insert_session(db, admin_id_, "-1 hour");  // expired: not active

        // For organisation 1 this gives two unfinished jobs, one of them with an error, and a
        // finished job whose old error must not count as a failure. The pending job lies an hour
        // ahead, so a retry has to move its ready_at to make it due.
        db.exec("INSERT INTO ruvodev_native.wecom_callback_jobs (org, state, ready_at, error) VALUES "
                "(1, 'pending', now() + interval '1 hour', NULL), (1, 'processing', now(), 'boom'), "
                "(1, 'synced', now(), 'old'), (2, 'pending', now() + interval '1 hour', NULL)");
        db.exec("INSERT INTO ruvodev_native.dingtalk_audit_deliveries (org, state) VALUES (1, 'rejected'), (1, 'sending')");
        // The ids are fixed because the SMS deliveries below refer to them. Those deliveries are
        // inserted without an organisation, so only their notification tells which one they belong
        // to.
        db.exec("INSERT INTO ruvodev_native.notifications (id, org, recipient, title, body) OVERRIDING SYSTEM VALUE "
                "VALUES (1, 1, 1, 't', 'b'), (2, 2, 1, 't', 'b')");
        db.exec("INSERT INTO ruvodev_native.sms_reminder_deliveries (notification_id, state) VALUES (1, 'unknown'), (2, 'unknown')");
        // The processing event carries an error, so it counts as pending and as failed. That is
        // why three rows give webhook_failed 2 and webhook_pending 1.
        db.exec("INSERT INTO ruvodev_native.platform_webhook_events (org_num, platform, event_key, event_type, state, error) "
                "VALUES (1, 'wecom', 'a', 't', 'failed', 'x'), (1, 'wecom', 'b', 't', 'processing', 'y'), "
                "(1, 'wecom', 'c', 't', 'done', NULL)");
        // The pending schedule has an empty last_error, which must not count as a failure. Only
        // entry 1 is failed.
        db.exec("INSERT INTO ruvodev_native.platform_outbound_schedules (org_num, entry_id, platform, state, attempts, last_error) "
                "VALUES (1, 1, 'wecom', 'failed', 5, 'gone'), (1, 2, 'wecom', 'pending', 1, '')");
        server_ = &shared_server();
    }
    // Sends the session as a cookie. The action header goes along by default, and passing false
    // leaves it out to show that a signed-in administrator is refused without it.
    static HttpResult call(const char* method, const std::string& path, const std::string& token, bool action = true) {
        HeaderList h{{"Cookie", "ruvodev_session=" + token}};
        if (action) h.emplace_back("x-meeting-action", "1");
        return server_->client().request(method, path, h);
    }
    static inline ServerProcess* server_ = nullptr;  // the shared one
    static inline std::string admin_, auditor_, lower_, none_;
    static inline int admin_id_ = 0;
};

TEST_F(Status, TheStatusNeedsRule33Or61WhateverTheLevel) {
    EXPECT_EQ(call("GET", "/api/ops/status", auditor_).status, 200);
    EXPECT_EQ(call("GET", "/api/ops/status", lower_).status, 200);
    auto refused = call("GET", "/api/ops/status", none_);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"当前账号没有此权限"})");
    // This request carries no cookie, so the answer is 401 for a caller who is not signed in, not
    // the 403 of an account without the rule.
    EXPECT_EQ(server_->client().get("/api/ops/status").status, 401);
}

TEST_F(Status, TheStatusCountsTheOrganisationsQueuesAndSessions) {
    // The first call only supplies a lower bound for the request counter that is compared below.
    auto first = call("GET", "/api/ops/status", admin_);
    auto r = call("GET", "/api/ops/status", admin_);
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = r.json();
    EXPECT_EQ(s["status"], "ok");
    // One session for each of the four accounts. The administrator's expired second session would
    // make it five.
    EXPECT_EQ(s["active_sessions"], 4);
    // An SMS delivery in state unknown counts as failed, so none is pending. The two pending wecom
    // jobs are the one that is due in an hour and the one in processing.
    EXPECT_EQ(s["queues"], nlohmann::json::parse(R"({"dingtalk_failed":1,"dingtalk_pending":1,"outbound_failed":1,
        "outbound_pending":1,"sms_failed":1,"sms_pending":0,"webhook_failed":2,"webhook_pending":1,"wecom_failed":1,
        "wecom_pending":2})"));
    // The sum of the failed counts: dingtalk 1, outbound 1, sms 1, webhook 2 and wecom 1. The
    // webhook event that is also pending still adds one here.
    EXPECT_EQ(s["total_failed_queues"], 6);
    EXPECT_EQ(s["runtime_label"], "Windows 便携运行");
    // At least one more, not exactly one, since the server is shared and may have counted other
    // requests.
    EXPECT_GE(s["requests_total"].get<std::uint64_t>(), first.json()["requests_total"].get<std::uint64_t>() + 1);
    EXPECT_GE(s["pool_size"].get<int>(), s["pool_idle"].get<int>());
    // The json object iterates in key order, so the expected list is alphabetical. Comparing the
    // whole list makes a field that is added or dropped fail the test.
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"active_sessions", "build_date", "db_ms", "error_5xx", "git_sha", "pool_idle",
                                              "pool_size", "queues", "requests_total", "runtime_kind", "runtime_label",
                                              "slow_requests", "status", "total_failed_queues", "uptime_seconds", "version"}));
}

// The first caller has the rule but too low a level, the second has neither rule 33 nor the level,
// and the third has both but sends no action header.
TEST_F(Status, TheRetryNeedsAnAdministratorWithRule33AndTheActionHeader) {
    EXPECT_EQ(call("POST", "/api/ops/retry-queues", lower_).status, 403);
    EXPECT_EQ(call("POST", "/api/ops/retry-queues", auditor_).status, 403);
    EXPECT_EQ(call("POST", "/api/ops/retry-queues", admin_, false).status, 403);
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.audit"), "0");
}

TEST_F(Status, AFailedAuditRowUndoesTheWholeRetry) {
    // The constraint makes the insert of the audit row fail inside the retry. PostgreSQL checks
    // the existing rows when a constraint is added, so this works only while the table holds no
    // ops.retry_queues row, that is, before the successful retry below.
    db().exec("ALTER TABLE ruvodev_native.audit ADD CONSTRAINT audit_refused CHECK (action <> 'ops.retry_queues')");
    auto r = call("POST", "/api/ops/retry-queues", admin_);
    db().exec("ALTER TABLE ruvodev_native.audit DROP CONSTRAINT audit_refused");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"数据操作失败"})");
    // The schedule is still failed, so the queue changes were rolled back together with the
    // refused audit row.
    EXPECT_EQ(db().scalar("SELECT state FROM ruvodev_native.platform_outbound_schedules WHERE entry_id = 1"), "failed");
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.audit"), "0");
}

TEST_F(Status, TheRetryMakesTheQueuesReadyAndIsAudited) {
    auto r = call("POST", "/api/ops/retry-queues", admin_);
    ASSERT_EQ(r.status, 200) << r.body;
    // Two webhooks are the failed event and the processing one with an error. Two wecom jobs are
    // the one waiting for its hour and the one in processing.
    EXPECT_EQ(r.body, R"({"retried_dingtalk":1,"retried_outbound":1,"retried_sms":1,"retried_webhooks":2,"retried_wecom":2})");
    // Three, although two were retried: the synced job was due from the start.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.wecom_callback_jobs WHERE org = 1 AND ready_at <= now()"), "3");
    // Attempts went from 5 to 0. The trailing bar shows that last_error is an empty text, because
    // concat_ws skips a NULL and would give "pending|0".
    EXPECT_EQ(db().scalar("SELECT concat_ws('|', state, attempts, last_error) FROM ruvodev_native.platform_outbound_schedules "
                          "WHERE entry_id = 1"),
              "pending|0|");
    // The delivery whose notification belongs to organisation 2 keeps its state.
    EXPECT_EQ(db().scalar("SELECT state FROM ruvodev_native.sms_reminder_deliveries WHERE notification_id = 2"), "unknown");
    EXPECT_EQ(db().scalar("SELECT concat_ws('|', org, actor, action, resource_id, severity, category) FROM ruvodev_native.audit"),
              "1|" + std::to_string(admin_id_) + "|ops.retry_queues|1|warn|system");
    // Nothing is left to reset but the jobs that wait with an error.
    EXPECT_EQ(call("POST", "/api/ops/retry-queues", admin_).body,
              R"({"retried_dingtalk":0,"retried_outbound":0,"retried_sms":0,"retried_webhooks":2,"retried_wecom":1})");
}

TEST_F(Status, AFailingQueryIsA500WithItsLineAndRow) {
    // With the table away the status query fails in the database. The rename keeps the rows, and
    // it is undone right after the call so that a failed check cannot leave the table missing for
    // other tests.
    db().exec("ALTER TABLE ruvodev_native.platform_outbound_schedules RENAME TO outbound_away");
    auto r = call("GET", "/api/ops/status", admin_);
    db().exec("ALTER TABLE ruvodev_native.outbound_away RENAME TO platform_outbound_schedules");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"数据操作失败"})");
    // The id in the answer ties this request to its row and to its log line, among those of other
    // requests to the shared server.
    std::string id = r.header("x-request-id");
    std::string row;
    // The row may appear after the answer has gone out, so it is polled for up to 200 times 20 ms,
    // which is 4 s.
    for (int i = 0; i < 200 && row.empty(); ++i) {
        row = db().scalar("SELECT concat_ws('|', kind, path, status_code, actor_id, actor_name, org_num, request_id) "
                          "FROM ruvodev_native.system_error_logs WHERE request_id = '" + id + "'");
        if (row.empty()) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(row, "http_5xx|/api/ops/status|500|" + std::to_string(admin_id_) + "|管理员甲|1|" + id);
    std::string err = server_->stderr_text();
    EXPECT_NE(err.find("Database operation failed: "), std::string::npos) << err;
    // The duration varies, so only its digits are matched. The newline after them shows that
    // nothing follows on the line.
    EXPECT_TRUE(std::regex_search(err, std::regex("\\[tessaro\\] req=" + id + " GET /api/ops/status status=500 ms=\\d+\n")))
        << err;
}

TEST_F(Status, AClientThatLeavesAWaitingRetryLeavesAnAbortedLine) {
    // The lock is taken through a pool of the test's own, so the server's retry meets it as a
    // foreign transaction and has to wait.
    auto locker = db::DbPool::open(db().url(), db::PoolOptions{});
    ASSERT_TRUE(locker);
    auto tx = locker->begin();
    ASSERT_TRUE(tx);
    // ACCESS EXCLUSIVE conflicts with every other table lock, so the retry cannot touch the jobs
    // until this transaction ends.
    ASSERT_TRUE(tx->exec("LOCK TABLE ruvodev_native.wecom_callback_jobs IN ACCESS EXCLUSIVE MODE"));
    // The request is written by hand to give up after 300 ms without an answer. It brings its own
    // request id, since there will be no response to read one from.
    auto answer = server_->client().send_raw("POST /api/ops/retry-queues HTTP/1.1\r\nHost: x\r\nx-request-id: left-1\r\n"
                                             "x-meeting-action: 1\r\nCookie: ruvodev_session=" + admin_ +
                                                 "\r\nContent-Length: 0\r\n\r\n",
                                             300ms);
    EXPECT_EQ(answer.status, 0);
    // The lock is held a little longer so that the server can notice that the client has gone. If
    // it were released at once, the retry could still finish in the normal way.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(tx->rollback());
    std::string err = server_->stderr_text();
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[tessaro\] req=left-1 POST /api/ops/retry-queues ABORTED ms=\d+\n)")))
        << err;
}

}  // namespace
}  // namespace tessaro
