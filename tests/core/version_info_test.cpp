// The version facts: the version's sources in order and the runtime kind.
#include <gtest/gtest.h>

#include <fstream>

#include "core/system_upgrade/version_info.hpp"
#include "support/scoped_env.hpp"

namespace tessaro::system_upgrade {
namespace {

namespace fs = std::filesystem;

TEST(VersionInfo, TheInstalledFileThenTheEnvironmentThenTheBuiltInVersion) {
    fs::path installed = resolve_app_dir() / "VERSION.installed";
    ASSERT_FALSE(fs::exists(installed));
    testing::ScopedEnv env;
    struct Case {
        const char* env_version;
        const char* expected;
    };
    for (const auto& c : std::vector<Case>{{nullptr, "2026.12.15.2"}, {"dev", "2026.12.15.2"}, {" ", "2026.12.15.2"},
                                           {"DEV", "DEV"}, {" 3.1.0 ", "3.1.0"}}) {
        env.set("RUVODEV_APP_VERSION", c.env_version);
        auto v = build_version_info();
        EXPECT_EQ(v.version, c.expected) << (c.env_version ? c.env_version : "unset");
        EXPECT_EQ(v.runtime_kind, "windows_portable");
        EXPECT_EQ(v.runtime_label, "Windows 便携运行");
    }
    std::ofstream(installed) << "  4.0.1\n";
    auto v = build_version_info();
    fs::remove(installed);
    EXPECT_EQ(v.version, "4.0.1");
    EXPECT_EQ(v.runtime_kind, "windows_service");
    EXPECT_EQ(v.runtime_label, "Windows 原生服务");
    EXPECT_EQ(v.build_date, "2026-12-15");
    EXPECT_EQ(v.expected_ext, ".zip");

    fs::create_directory(installed);  // a folder is no version file
    EXPECT_EQ(build_version_info().runtime_kind, "windows_portable");
    fs::remove(installed);
}

}  // namespace
}  // namespace tessaro::system_upgrade
