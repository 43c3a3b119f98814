#pragma once
// The version facts of the running server: its version, the build facts and the kind of installation
// it runs in. Read afresh on every call (a replaced VERSION.installed shows without a restart); no
// input that is missing or unreadable is an error, each falls back to the next source.

#include <filesystem>
#include <optional>
#include <string>


namespace tessaro::system_upgrade {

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
    std::string expected_ext = ".zip";
    bool overlay_active = false;
    bool can_apply_web_upgrade = true;
    std::string apply_hint;
};

VersionInfo build_version_info();

// The folder that holds the running server program, else the working folder, else ".".
std::filesystem::path resolve_app_dir();
// The trimmed content of a one-line version file; nothing when it is missing, unreadable, not UTF-8
// or blank.
std::optional<std::string> read_version_file(const std::filesystem::path& path);

}  // namespace tessaro::system_upgrade
