/*
 * Gathers the version facts by asking a chain of sources, where a source that gives nothing hands
 * over to the next. The folder of the program is found first, and both the installed version and
 * the kind of installation are then read from files in it. The last source is a constant compiled
 * in, so the version fields are never empty.
 */
#include "core/version_info.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/env.hpp"
#include "core/text.hpp"

namespace tessaro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImageVersionFile = "/etc/pellorin/IMAGE_VERSION";

std::string version_fallback() {
    if (auto v = env::text("RUVODEV_APP_VERSION")) {
        std::string trimmed = text::trimmed(*v);
        // "dev" marks a development build that has no version of its own.
        if (!trimmed.empty() && trimmed != "dev") return trimmed;
    }
    return std::string(kBuiltInVersion);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    // The error_code overload turns a failed lookup, such as a denied folder, into false instead
    // of an exception.
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string> read_version_file(const fs::path& path) {
    if (!is_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream content;
    // An empty file sets the fail bit on content, not on in, and is dropped further down as blank.
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string s = content.str();
    if (!text::is_valid_utf8(s)) return std::nullopt;
    std::string trimmed = text::trimmed(s);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

fs::path resolve_app_dir() {
    std::error_code ec;
    // Where this link cannot be read, ec is set and the working folder is used; the next call
    // resets ec.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    fs::path cwd = fs::current_path(ec);
    if (!ec) return cwd;
    return ".";
}

VersionInfo build_version_info() { return version_info_for(resolve_app_dir()); }

VersionInfo version_info_for(const fs::path& app) {
    VersionInfo v;
    // VERSION.installed is read for the version here and tested for mere existence below: a blank
    // one still marks a service installation, while the version comes from the fallback.
    v.version = read_version_file(app / "VERSION.installed").value_or(version_fallback());
    v.image_version = read_version_file(kImageVersionFile).value_or(version_fallback());
    v.git_sha = std::string(kBuildGitSha);
    v.build_date = std::string(kBuildDate);
    // The service host beside the program, an installed version file or the bundled database server
    // mark an installation made by the installer.
    bool service = is_file(app / "VORNTimeService.exe") || is_file(app / "VERSION.installed") ||
                   is_file(app / "postgres" / "bin" / "postgres.exe");
    if (service) {
        v.runtime_kind = "windows_service";
        v.runtime_label = "Windows 原生服务";
        v.apply_hint = "支持网页上传官方 Windows 增量包 (.zip)，自动停服双快照备份、原子替换、首页验收及失败自动回滚。";
    } else {
        v.runtime_kind = "windows_portable";
        v.runtime_label = "Windows 便携运行";
        v.apply_hint = "支持网页上传官方 Windows 增量包 (.zip) 校验预检与便携热替换（重启后继续固定监听 0.0.0.0:3281）。";
    }
    // Equal for both kinds. expected_ext has no default in the struct, so it would be empty
    // without this line.
    v.expected_ext = ".zip";
    v.overlay_active = false;
    v.can_apply_web_upgrade = true;
    return v;
}

}  // namespace tessaro
