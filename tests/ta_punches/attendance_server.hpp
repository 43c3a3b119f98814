#pragma once
// The attendance tests that go through the real server: the server binary started on the program's
// database for the suite, accounts with roles and sessions, and requests with a session.

#include <memory>
#include <string>

#include "attendance_fixture.hpp"
#include "core/json.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace tessaro::ta::testing {

class AttendanceRoutes : public AttendanceDatabase {
protected:
    static void start_server(tessaro::testing::EnvOverrides env = {}) {
        server_ = tessaro::testing::ServerProcess::start(db().url(), {std::move(env), true});
    }
    static void TearDownTestSuite() { server_.reset(); }

    // An account with a role of its own (level, rules, managed departments) and a live session.
    static std::string login(tessaro::testing::AccountRow e, int level, const std::string& rules = "",
                             const std::string& managed = "", bool readonly = false) {
        e.role_id = tessaro::testing::insert_role(db(), {.org_num = e.org_num, .title = "角色" + n(*e.id),
                                                         .rules = rules, .scope = level, .managed = managed,
                                                         .readonly = readonly});
        employee(e);
        return tessaro::testing::insert_session(db(), *e.id);
    }

    static tessaro::testing::HttpResult get(const std::string& token, const std::string& target) {
        return server_->client().get(target, {{"Cookie", "ruvodev_session=" + token}});
    }
    static tessaro::testing::HttpResult post(const std::string& token, const std::string& target, const Json& body) {
        return send(token, "POST", target, body);
    }
    static tessaro::testing::HttpResult send(const std::string& token, const std::string& method,
                                             const std::string& target, const Json& body) {
        return server_->client().send_json(method, target, body,
                                           {{"Cookie", "ruvodev_session=" + token}, {"x-meeting-action", "1"}});
    }

    static inline std::unique_ptr<tessaro::testing::ServerProcess> server_;
};

}  // namespace tessaro::ta::testing
