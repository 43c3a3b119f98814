#pragma once
// What an uploaded terminal package is: an Android package (a ZIP with a binary AndroidManifest.xml)
// or an ESP-IDF application image, decided by its leading bytes before its name. The rules of the
// kind (name ending, size, a readable descriptor or manifest entry) refuse it, or its facts are read:
// versions, build facts, native-library folders, a suggested description. Pure functions of their
// input, run on the blocking pool by the upload; nothing here touches the database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"

namespace tessaro::packages {

// The kind's number is the install type (and built-in device type) a package gets by default.
enum class PackageKind : std::int32_t { Apk = 1, EspFirmware = 2 };

inline constexpr std::size_t kMaxApkBytes = 128 * 1024 * 1024;
inline constexpr std::size_t kMaxFirmwareBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPackageNameChars = 250;
inline constexpr std::size_t kMaxVersionChars = 20;

inline constexpr ApiError kBadApk{400, "请选择包含有效 AndroidManifest.xml 的 APK 文件"};
inline constexpr ApiError kBadFirmware{400, "请选择有效的 ESP32-P4 固件 .bin 镜像文件"};
inline constexpr ApiError kFirmwareTooLarge{413, "ESP32 固件不能超过 16 MiB"};
inline constexpr ApiError kApkTooLarge{413, "APK 不能超过 128 MiB"};

struct DetectedPackageInfo {
    std::int32_t install_type = 0;
    std::optional<std::string> raw_version;
    std::optional<std::string> version;  // normalised, at most 20 characters
    std::optional<std::uint32_t> version_code;
    std::optional<std::string> package_name;
    std::optional<std::string> flavor;  // "kiosk" or "store"
    std::optional<std::uint32_t> min_sdk;
    std::optional<std::uint32_t> target_sdk;
    std::vector<std::string> abis;  // sorted, each once
    std::optional<std::string> project_name;
    std::optional<std::string> idf_version;
    std::optional<std::string> compile_date;
    std::optional<std::string> compile_time;
    std::optional<std::string> suggested_description;
};

// The facts as the upload answers them: absent facts (and an empty ABI list) left out.
Json detected_json(const DetectedPackageInfo& info);

// Trimmed, without a leading "v", and without a "-release", "-kiosk", "-store" or "-debug" after a
// version that begins with a digit: " V1.4.2-Release " gives "1.4.2".
std::string normalize_package_version(std::string_view text);

// Whether the text names the kiosk build, in any ASCII letter case.
bool mentions_kiosk(std::string_view text);

// The kind and file-name rules and the facts of the package; its refusal otherwise.
Result<DetectedPackageInfo> detect_package(std::string_view file_name, std::string_view content);

// The normalised version when it is usable as a package's version: not empty, at most 20 characters.
std::optional<std::string> usable_version(const std::optional<std::string>& raw);

}  // namespace tessaro::packages
