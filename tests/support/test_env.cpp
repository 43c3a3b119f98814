/*
 * Reads the settings of the test run from environment variables once and hands out scratch
 * directories below its work directory.
 */
#include "support/test_env.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace tessaro::testing {

namespace {
std::string need(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as missing.
    if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set: run the tests with scripts/test.sh");
    return v;
}
}  // namespace

const TestEnv& test_env() {
    // The first call reads the variables and later calls share the result. If one is missing the
    // exception leaves env unset, so the next call tries again.
    static const TestEnv env = [] {
        TestEnv e;
        e.pg_url = need("TESSARO_TEST_PG_URL");
        e.template_db = need("TESSARO_TEST_TEMPLATE");
        e.base_template = need("TESSARO_TEST_BASE_TEMPLATE");
        e.server_binary = need("TESSARO_BIN");
        e.source_dir = need("TESSARO_SOURCE_DIR");
        e.pg_bin = need("TESSARO_PG_BIN");
        e.work_dir = need("TESSARO_TEST_WORK");
        return e;
    }();
    return env;
}

std::string make_temp_dir(const std::string& tag) {
    static std::atomic<int> counter{0};
    // Process id and counter make the name unique even when two calls use the same tag.
    auto dir = std::filesystem::path(test_env().work_dir) /
               ("t-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace tessaro::testing
