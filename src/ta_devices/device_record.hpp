#pragma once
// The attendance device record: its four kinds with their default protocols, the device token a
// terminal authenticates with (kept only as its SHA-256 digest and a short hint), the six-digit pairing
// code, and the provisioning object that tells an installer how to configure a device of each kind.
// None of these touch the database; the callers store and answer what they return.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/stored_secret.hpp"

namespace tessaro::ta_devices {

inline constexpr std::string_view kVisualTerminal = "visual_terminal";
inline constexpr std::string_view kHikvision = "hikvision";
inline constexpr std::string_view kCameraRtsp = "camera_rtsp";
inline constexpr std::string_view kK230Edge = "k230_edge";

inline constexpr ApiError kUnsupportedDeviceType{400, "不支持的考勤设备类型"};
// The secure random source failed while a token or pairing code was made; nothing is stored.
inline constexpr ApiError kCredentialsFailed{500, "设备凭据生成失败"};

// The canonical kind of a text (trimmed, compared exactly), or none.
std::optional<std::string_view> parse_device_type(std::string_view text);

// "rtsp_onvif", "hik_isapi", "k230_http", and "http_push" for every other text.
std::string_view default_protocol_for_device_type(std::string_view kind);

std::string_view default_device_direction();          // "both"
std::string_view default_verify_mode();               // "face"
std::string_view default_signback_voice_template();   // "{name}，签到成功"

struct DeviceToken {
    std::string token;  // shown once, never stored
    std::string hash;   // 64 lower-case hexadecimal digits of SHA-256 of the token
    std::string hint;   // the prefix, "..." and the token's last four characters
};

// The kind's three-character prefix and 44 random hexadecimal digits (170 random bits in the layout of
// a version-4 UUID followed by 12 digits of a second one). None when the random source fails.
std::optional<DeviceToken> generate_device_token(std::string_view kind, const RandomBytes& random = system_random_bytes);

// The token of a terminal registered through the open interface: "dvt_" and the 32 hexadecimal digits
// of a random version-4 UUID, 36 characters in all, with the token's first 10 characters as its hint.
// The device gateway takes it like every other token, by its digest. None when the random source fails.
std::optional<DeviceToken> generate_open_device_token(const RandomBytes& random = system_random_bytes);

// 100000 + r mod 900000 for a random unsigned 32-bit r. None when the random source fails.
std::optional<std::string> generate_pairing_code(const RandomBytes& random = system_random_bytes);

// The provisioning object of the kind: paths only, no host. The threshold is written widened to
// double precision, or null when it is not finite.
Json device_integration_endpoints(std::string_view kind, std::string_view device_code, std::string_view token,
                                  std::string_view pairing_code, float npu_threshold);

// A single-precision value as a JSON number (widened), or null when it is not finite.
Json threshold_json(float value);

}  // namespace tessaro::ta_devices
