#pragma once
// The backend's version facts: the running version (the installed version file beside the program,
// else RUVODEV_APP_VERSION, else the built-in version), the build facts, and the kind of Windows
// installation it runs in. Everything is read afresh on each call and nothing can fail: a missing or
// unreadable input falls back to the next source.

#include <filesystem>
#include <optional>
#include <string>

namespace tessaro {

inline constexpr std::string_view kBuiltInVersion = "2026.12.15.2";
inline constexpr std::string_view kBuildGitSha = "22908451";
inline constexpr std::string_view kBuildDate = "2026-12-15";

struct VersionInfo {
    std::string version;
    std::string image_version;
    std::string git_sha;
    std::string build_date;
    std::string runtime_kind;  // "windows_service" or "windows_portable"
    std::string runtime_label;
    std::string expected_ext;
    bool overlay_active = false;
    bool can_apply_web_upgrade = true;
    std::string apply_hint;
};

VersionInfo build_version_info();
// The same facts for a program that lies in `app_dir`.
VersionInfo version_info_for(const std::filesystem::path& app_dir);

// The folder of the running program; the working folder when that cannot be told, else ".".
std::filesystem::path resolve_app_dir();

// The trimmed content of a one-line version file; none when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_version_file(const std::filesystem::path& path);

}  // namespace tessaro
