// The acting identity is looked up once per request, however many layers and extractors ask for it.
// Counted from the database server's own statement log: every statement that names the session key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/sha256.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"
#include "support/test_env.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;

class StatementLog {
public:
    StatementLog() : path_(test_env().work_dir + "/postgres.log") { offset_ = std::filesystem::file_size(path_); }
    // Statements logged since the last call whose parameters hold `text`.
    int count(const std::string& text) {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::stringstream rest;
        rest << in.rdbuf();
        std::string s = rest.str();
        offset_ += s.size();
        const std::string needle = "parameters: $1 = '" + text + "'";
        int n = 0;
        for (auto at = s.find(needle); at != std::string::npos; at = s.find(needle, at + needle.size())) ++n;
        return n;
    }

private:
    std::string path_;
    std::uintmax_t offset_ = 0;
};

TEST(RequestIdentity, IsLookedUpOncePerRequest) {
    const TestDatabase& db = shared_database();
    int role = insert_role(db, {.org_num = 71, .rules = "1"});
    int user = insert_account(db, {.org_num = 71, .username = "once", .role_id = role});
    std::string token = insert_session(db, user), key = sha256_hex(token);
    // Only this server's connections log their statements.
    auto server = ServerProcess::start(db.url() + "?options=-c%20log_statement%3Dall");
    auto client = server->client();
    StatementLog log;

    // The read-only guard, the handler's extractor and the handler all need the identity.
    auto put = client.send_json("PUT", "/api/session/profile", {{"nickname", "一次"}}, with_cookie(token, true));
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(log.count(key), 1);

    EXPECT_EQ(client.get("/api/session/profile", with_bearer(token)).status, 200);
    EXPECT_EQ(log.count(key), 1);
    // The session answer reads the session once more, for an impersonation, only for a cookie.
    EXPECT_EQ(client.get("/api/session", with_bearer(token)).status, 200);
    EXPECT_EQ(log.count(key), 1);
    EXPECT_EQ(client.get("/api/session", with_cookie(token)).status, 200);
    EXPECT_EQ(log.count(key), 2);
}

}  // namespace
}  // namespace tessaro
