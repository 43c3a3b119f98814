#pragma once
// The route tests of the people area on the program's database and server, and the rows those tests
// build: an organisation with an administrator, departments, roles and members.

#include <gtest/gtest.h>

#include <string>

#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"

namespace tessaro::testing {

class PeopleRoutes : public ::testing::Test {
protected:
    static TestDatabase& db();
    static ServerProcess& server();

    // A signed-in user of the given role, in the given department.
    static Console console_of(int user);
    static int member(int org, const std::string& name, int role, int department, int is_delete = 0);
    // An administrator of the organisation with the given rules; the role id is left in `role`.
    static int administrator(int org, const std::string& rules = "30", int* role = nullptr);

    static std::string account(int user, const std::string& expr);
    static std::string audit(int org);
    static std::string sessions(int user);
    static std::string profile_version(int user);
};

}  // namespace tessaro::testing
