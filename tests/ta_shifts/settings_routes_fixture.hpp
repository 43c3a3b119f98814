#pragma once
// The working-time settings tests through the real server: consoles of accounts with their own roles,
// and reads of the stored shift, group and holiday rows.

#include <string>

#include "core/json.hpp"
#include "support/console.hpp"
#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta::testing {

class SettingsRoutes : public AttendanceRoutes {
protected:
    static tessaro::testing::Console console(const std::string& token) {
        return tessaro::testing::Console(server_->client(), token);
    }
    static tessaro::testing::Console console_of(tessaro::testing::AccountRow e, int level, const std::string& rules = "",
                                                bool readonly = false) {
        return console(login(std::move(e), level, rules, "", readonly));
    }
    static tessaro::testing::HttpResult del(const tessaro::testing::Console& c, const std::string& target) {
        return c.send_text("DELETE", target, "", "");
    }
    static void expect_refusal(const tessaro::testing::HttpResult& r, int status, const std::string& message,
                               const std::string& context = "") {
        EXPECT_EQ(r.status, status) << context << " " << r.body;
        EXPECT_EQ(r.body, tessaro::testing::error_body(message)) << context;
    }
    static Json row(const std::string& sql) { return Json::parse(scalar("SELECT row_to_json(t)::text FROM (" + sql + ") t")); }
};

}  // namespace tessaro::ta::testing
