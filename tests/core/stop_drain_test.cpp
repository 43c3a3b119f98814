// The stop file of the real binary while requests are in flight: sign-ins still hashing, a body
// that is still arriving and a large answer that the client has not read yet. Every one of them gets
// its whole answer, new connections are no longer taken, and the process then exits with status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/auth/password.hpp"
#include "support/fixtures.hpp"
#include "support/ports.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"
#include "support/test_db.hpp"
#include "support/test_env.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using namespace std::chrono_literals;

constexpr const char* kPassword = "drain-password-1";
constexpr int kSignIns = 12;
constexpr std::size_t kLargeFile = 8 * 1024 * 1024;

std::string large_file_body() {
    std::string body(kLargeFile, ' ');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
    return body;
}

std::string login_body(const std::string& password) {
    return nlohmann::json{{"username", "drain"}, {"password", password}}.dump();
}

TEST(StopDrain, RequestsInFlightWhenTheStopFileAppearsGetTheirWholeAnswers) {
    const TestDatabase& db = shared_database();
    // The full bcrypt cost keeps each sign-in busy long enough to be caught by the stop.
    int role = insert_role(db, {.org_num = 1});
    insert_account(db, {.org_num = 1,
                        .username = "drain",
                        .role_id = role,
                        .password_hash = *auth::hash_password_now(kPassword)});
    std::string web = make_temp_dir("drain-web");
    const std::string large = large_file_body();
    std::ofstream(web + "/large.bin", std::ios::binary) << large;
    std::ofstream(web + "/index.html") << "<html></html>";

    auto server = ServerProcess::start(db.url(), {{{"RUVODEV_WEB_DIR", web}}});
    const std::uint16_t port = server->port();

    // Sign-ins sent whole, whose answers are read after the stop.
    const std::string sign_in_body = login_body(kPassword);
    std::vector<RawConnection> sign_ins;
    for (int i = 0; i < kSignIns; ++i) {
        sign_ins.emplace_back(port);
        ASSERT_TRUE(sign_ins.back().send("POST /api/session HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                                         "x-meeting-action: 1\r\nConnection: close\r\nContent-Length: " +
                                         std::to_string(sign_in_body.size()) + "\r\n\r\n" + sign_in_body));
    }

    // A sign-in whose body is only half sent.
    const std::string body = login_body("wrong-password");
    RawConnection trickle(port);
    ASSERT_TRUE(
        trickle.send("POST /api/session HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                     "x-meeting-action: 1\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2)));
    // A large answer that the client does not read yet.
    RawConnection reader(port, 4096);
    ASSERT_TRUE(reader.send("GET /large.bin HTTP/1.1\r\nHost: t\r\n\r\n"));
    // In flight means taken by the server: a connection still waiting in the listen queue is not, and
    // a loaded machine can leave it there for a while.
    auto accepted_by = std::chrono::steady_clock::now() + 20s;
    while (connections_not_yet_accepted(server->pid()) != 0u && std::chrono::steady_clock::now() < accepted_by)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(connections_not_yet_accepted(server->pid()), 0u);
    std::this_thread::sleep_for(100ms);

    std::ofstream(server->stop_file()) << "stop\n";
    // The watcher looks every 250 ms; once it has seen the file, new connections are refused.
    auto refused_by = std::chrono::steady_clock::now() + 3s;
    while (port_accepts(port) && std::chrono::steady_clock::now() < refused_by)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(port_accepts(port));
    EXPECT_TRUE(server->running());

    ASSERT_TRUE(trickle.send(body.substr(body.size() / 2)));
    auto trickled = parse_http_answer(trickle.receive(10s), false);
    EXPECT_EQ(trickled.status, 401) << trickled.body;
    EXPECT_EQ(trickled.json().value("code", ""), "INVALID_CREDENTIALS") << trickled.body;

    auto read = parse_http_answer(reader.receive(20s), false);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body.size(), large.size());
    EXPECT_TRUE(read.body == large);

    for (auto& c : sign_ins) {
        auto r = parse_http_answer(c.receive(20s), false);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_TRUE(session_cookie_token(r).has_value());
    }
    EXPECT_EQ(server->wait_exit(20s), 0);
    // Slow sign-ins are logged as such; none was cut off or failed.
    std::string err = server->stderr_text();
    EXPECT_EQ(err.find(" ABORTED "), std::string::npos) << err;
    EXPECT_EQ(err.find("Error"), std::string::npos) << err;
}

}  // namespace
}  // namespace tessaro
