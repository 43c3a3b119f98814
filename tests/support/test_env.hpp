#pragma once
// What the test command hands to the tests: the throwaway PostgreSQL cluster, the template databases
// and the server binary.

#include <string>

namespace tessaro::testing {

struct TestEnv {
    std::string pg_url;         // server URL without a database name
    std::string template_db;    // older schemas plus the schema script
    std::string base_template;  // the older schemas only
    std::string server_binary;
    std::string source_dir;
    std::string pg_bin;
    std::string work_dir;       // scratch space of this test run
};

// Fails the calling test (and returns an empty value) when the test command did not set it up.
const TestEnv& test_env();

// A fresh directory under the run's scratch space.
std::string make_temp_dir(const std::string& tag);

}  // namespace tessaro::testing
