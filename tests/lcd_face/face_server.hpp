#pragma once
// The face library's route tests on the program's database and server: organisations with an
// administrator who may manage users and members who may not, and face photos of chosen sizes.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"

namespace tessaro::testing {

class FaceRoutes : public ::testing::Test {
protected:
    static TestDatabase& db() { return shared_database(); }
    static HttpClient client() { return shared_server().client(); }
    static Console console_of(int user) { return Console(client(), insert_session(db(), user)); }

    // A member of the organisation with a plain role.
    static int member(int org, const std::string& username, const std::string& real_name = "", int is_delete = 0);
    // An account whose role has these rules and this level.
    static int manager(int org, const std::string& rules, int scope);

    static std::string audit(int org);
    static std::string profile(int org, int user, const std::string& expr);
};

// A PNG face photo of this size; `variant` changes its bytes (and digest) without changing its size.
std::string face_png(std::uint32_t width = 64, std::uint32_t height = 64, int variant = 0);
std::string data_url(const std::string& mime, const std::string& bytes);

// A multipart/form-data body with one part per (field name, content), optionally with file names.
struct FormField {
    std::string name;
    std::string content;
    std::string filename = "";
};
std::pair<std::string, std::string> multipart_form(const std::vector<FormField>& fields);

}  // namespace tessaro::testing
