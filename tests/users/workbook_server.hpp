#pragma once
// The workbook route tests (photo extraction, export and import) on the program's database and
// server, with an organisation, its administrator, a department and a plain role.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {

class WorkbookRoutes : public ::testing::Test {
protected:
    // The first suite writes the organisation; the rest share it.
    static void SetUpTestSuite();

    static TestDatabase& db() { return shared_database(); }
    static HttpClient client() { return shared_server().client(); }
    static Console console_of(int user) { return Console(client(), insert_session(db(), user)); }

    static int member(const std::string& name, int role, int department, int org = kOrg);
    static std::string audit_rows(int org = kOrg);

    static constexpr int kOrg = 31;
    static inline int admin_ = 0, admin_role_ = 0, member_role_ = 0, department_ = 0;
};

// A multipart/form-data body with one part per (field name, content), and its content type.
std::pair<std::string, std::string> form_body(const std::vector<std::pair<std::string, std::string>>& parts);

}  // namespace tessaro::testing
