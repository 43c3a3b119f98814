// The version facts of an installation folder: where the version comes from and the runtime kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/version_info.hpp"
#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

TEST(VersionInfo, ABareFolderIsAPortableRunOfTheBuiltInVersion) {
    ScopedEnv env;
    // The variable is cleared first, because a value set on the machine running the test would
    // take the place of the built-in version.
    env.set("RUVODEV_APP_VERSION", nullptr);
    VersionInfo v = version_info_for(testing::make_temp_dir("bare"));
    EXPECT_EQ(v.version, "2026.12.15.2");
    EXPECT_EQ(v.image_version, "2026.12.15.2");
    EXPECT_EQ(v.git_sha, "22908451");
    EXPECT_EQ(v.build_date, "2026-12-15");
    EXPECT_EQ(v.runtime_kind, "windows_portable");
    EXPECT_EQ(v.runtime_label, "Windows 便携运行");
    EXPECT_EQ(v.apply_hint, "支持网页上传官方 Windows 增量包 (.zip) 校验预检与便携热替换（重启后继续固定监听 0.0.0.0:3281）。");
    EXPECT_EQ(v.expected_ext, ".zip");
    EXPECT_FALSE(v.overlay_active);
    EXPECT_TRUE(v.can_apply_web_upgrade);
}

TEST(VersionInfo, TheInstalledFileWinsAndMarksAServiceInstallation) {
    ScopedEnv env;
    env.set("RUVODEV_APP_VERSION", "9.9");
    fs::path dir = testing::make_temp_dir("installed");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // folder is read. The padding and the CRLF must be trimmed for the version to equal
    // "2027.1.2".
    std::ofstream(dir / "VERSION.installed") << "  2027.1.2\r\n";
    VersionInfo v = version_info_for(dir);
    EXPECT_EQ(v.version, "2027.1.2");
    // The file does not reach image_version, which keeps following the environment, so the two
    // fields differ here.
    EXPECT_EQ(v.image_version, "9.9");
    EXPECT_EQ(v.runtime_kind, "windows_service");
    EXPECT_EQ(v.runtime_label, "Windows 原生服务");
}

TEST(VersionInfo, TheEnvironmentFillsInForABlankOrMissingFile) {
    ScopedEnv env;
    fs::path dir = testing::make_temp_dir("blank");
    // A file of nothing but whitespace counts as no version, which lets the environment decide in
    // the cases below.
    std::ofstream(dir / "VERSION.installed") << " \n ";
    // Values are trimmed, then an empty one or exactly "dev" falls back to the built-in version.
    // "DEV" and "dev1" stay as they are, so the comparison is case-sensitive and covers the whole
    // value.
    const std::pair<const char*, const char*> cases[] = {
        {"  3.1.4  ", "3.1.4"}, {"dev", "2026.12.15.2"}, {"DEV", "DEV"}, {"dev1", "dev1"}, {"   ", "2026.12.15.2"}};
    for (auto [value, version] : cases) {
        env.set("RUVODEV_APP_VERSION", value);
        EXPECT_EQ(version_info_for(dir).version, version) << value;
    }
}

TEST(VersionInfo, OnlyFilesCountForTheRuntimeKind) {
    ScopedEnv env;
    env.set("RUVODEV_APP_VERSION", nullptr);
    fs::path folder_only = testing::make_temp_dir("folders");
    // Folders bearing the names of the marker files must count for nothing, so checking that a
    // path exists is not enough.
    fs::create_directory(folder_only / "VERSION.installed");
    fs::create_directory(folder_only / "VORNTimeService.exe");
    VersionInfo v = version_info_for(folder_only);
    EXPECT_EQ(v.version, "2026.12.15.2");
    EXPECT_EQ(v.runtime_kind, "windows_portable");

    fs::path bundled = testing::make_temp_dir("bundled");
    fs::create_directories(bundled / "postgres" / "bin");
    // The executable is empty: its presence as a file makes the folder a service installation,
    // whatever it contains.
    std::ofstream(bundled / "postgres" / "bin" / "postgres.exe") << "";
    EXPECT_EQ(version_info_for(bundled).runtime_kind, "windows_service");
}

}  // namespace
}  // namespace tessaro
