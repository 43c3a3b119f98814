// Large bodies through the real server and its real layers: an upload is answered on its head alone
// when the action header, the session or the read-only guard turns it away, before any of its body is
// read and without "100 Continue"; a known caller gets "100 Continue" and the body read. Four
// unauthenticated uploads of the largest workbook size leave the server's memory as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/fixtures.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using namespace tessaro::testing;

constexpr std::size_t kImportLimit = 64 * 1024 * 1024;

class BodyAdmission : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        int role = insert_role(db(), {.org_num = 71, .rules = "1,30"});
        int readonly_role = insert_role(db(), {.org_num = 71, .title = "审计", .rules = "30", .readonly = true});
        admin_token_ = insert_session(db(), insert_account(db(), {.org_num = 71, .username = "uploader", .role_id = role}));
        auditor_token_ =
            insert_session(db(), insert_account(db(), {.org_num = 71, .username = "auditor", .role_id = readonly_role}));
        server_ = ServerProcess::start(db().url()).release();
    }
    static void TearDownTestSuite() {
        delete server_;
    }

    // The head of a workbook import of the route's largest size, with the given header lines.
    static std::string import_head(const std::vector<std::string>& lines, std::size_t length = kImportLimit) {
        std::string head = "POST /api/users/import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        for (const auto& line : lines) head += line + "\r\n";
        return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }

    static inline ServerProcess* server_ = nullptr;
    static inline std::string admin_token_, auditor_token_;
};

TEST_F(BodyAdmission, AnUploadOfAnUnknownCallerIsAnsweredBeforeItsBody) {
    struct Case {
        const char* story;
        std::vector<std::string> lines;
        std::string status_line;
        std::string body;
    };
    const std::string no_permission = R"({"error":"当前账号没有此权限"})";
    const std::string login_again = R"({"error":"请重新登录"})";
    std::vector<Case> cases = {
        {"no action header", {}, "HTTP/1.1 403", no_permission},
        {"no session", {"x-meeting-action: 1"}, "HTTP/1.1 401", login_again},
        {"an unknown session", {"x-meeting-action: 1", "Cookie: ruvodev_session=" + std::string(64, 'a')},
         "HTTP/1.1 401", login_again},
        {"an unknown Bearer token", {"Authorization: Bearer " + std::string(64, 'b')}, "HTTP/1.1 401", login_again},
        {"a read-only user", {"x-meeting-action: 1", "Cookie: ruvodev_session=" + auditor_token_}, "HTTP/1.1 403",
         R"({"error":"只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作"})"},
    };
    for (const auto& c : cases) {
        for (bool expect_continue : {false, true}) {
            std::vector<std::string> lines = c.lines;
            if (expect_continue) lines.push_back("Expect: 100-continue");
            RawConnection connection(server_->port());
            // Only the head: the answer must not wait for the body.
            ASSERT_TRUE(connection.send(import_head(lines)));
            std::string answer;
            auto end = connection.receive_until(answer, 5s, [&](std::string_view a) {
                return a.find(c.body) != std::string_view::npos;
            });
            EXPECT_NE(end, RawConnection::ReadEnd::TimedOut) << c.story << ": " << answer;
            EXPECT_TRUE(answer.starts_with(c.status_line)) << c.story << (expect_continue ? " (100-continue)" : "")
                                                           << ": " << answer.substr(0, 200);
            EXPECT_NE(answer.find(c.body), std::string::npos) << c.story << ": " << answer;
            EXPECT_TRUE(connection.closed_by_server(5s)) << c.story;
        }
    }
}

TEST_F(BodyAdmission, AKnownCallerIsAskedForTheBodyAndItIsRead) {
    std::string body = "{\"rows\":" + std::string(70000, ' ');  // past the default limit, and not JSON
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.send(
        import_head({"x-meeting-action: 1", "Cookie: ruvodev_session=" + admin_token_, "Expect: 100-continue"}, body.size())));
    std::string interim;
    connection.receive_until(interim, 5s, [](std::string_view a) { return a.find("\r\n\r\n") != std::string_view::npos; });
    EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue")) << interim;
    ASSERT_TRUE(connection.send(body));
    std::string answer;
    connection.receive_until(answer, 10s, [](std::string_view a) { return a.find("Failed to parse") != std::string_view::npos; });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 300);
    EXPECT_NE(answer.find("Failed to parse the request body as JSON"), std::string::npos) << answer.substr(0, 300);
}

TEST_F(BodyAdmission, FourUnauthenticatedUploadsLeaveTheServerSmall) {
    std::size_t before = resident_kib(server_->pid());
    std::atomic<bool> sending{true};
    std::atomic<std::size_t> peak{before};
    std::thread watch([&] {
        while (sending) {
            std::size_t now = resident_kib(server_->pid());
            std::size_t seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::vector<std::thread> uploads;
    for (int i = 0; i < 4; ++i)
        uploads.emplace_back([&] {
            RawConnection connection(server_->port());
            std::string chunk(1024 * 1024, '[');
            if (!connection.send(import_head({"x-meeting-action: 1"}))) return;
            // The whole body, as fast as the server takes it, until it stops taking it.
            for (std::size_t sent = 0; sent < kImportLimit && connection.send(chunk); sent += chunk.size()) {
            }
            connection.receive(2s);
        });
    for (auto& t : uploads) t.join();
    std::this_thread::sleep_for(200ms);
    sending = false;
    watch.join();
    std::printf("[body admission] server resident memory %zu KiB before, %zu KiB at its peak under four unauthenticated "
                "64 MiB uploads\n",
                before, peak.load());
    // Read whole, the four bodies alone would take 256 MiB.
    EXPECT_LT(peak.load() - before, 32u * 1024);
    EXPECT_EQ(server_->client().get("/api/session", with_cookie(admin_token_)).status, 200);
}

}  // namespace
}  // namespace tessaro
