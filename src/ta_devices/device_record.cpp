/*
 * Turns a device's kind into its defaults, credentials and provisioning object. A caller's text is
 * first reduced to one of the four known kinds; that kind then picks the protocol, the token
 * prefix and the shape of the object an installer receives. Tokens and pairing codes are built
 * from the random source passed in, and a failed draw gives none instead of a partial value.
 * Nothing is kept between calls, so the caller must carry the token and code from the generators
 * to the provisioning object.
 */
#include "ta_devices/device_record.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "core/encoding.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace tessaro::ta_devices {

namespace {

// One prefix per kind, so that a token shows which kind of device it was made for.
std::string_view token_prefix(std::string_view kind) {
    if (kind == kCameraRtsp) return "rt_";
    if (kind == kHikvision) return "hk_";
    if (kind == kK230Edge) return "k2_";
    return "vt_";
}

// 16 random bytes with the version-4 and RFC 4122 variant bits, as 32 lower-case hexadecimal digits.
std::optional<std::string> random_uuid_hex(const RandomBytes& random) {
    std::array<unsigned char, 16> b{};
    if (!random(b.data(), b.size())) return std::nullopt;
    // Only the high bits are replaced: a byte 6 of 0xAB becomes 0x4B and a byte 8 of 0xFF becomes
    // 0xBF, which leaves 122 of the 128 bits random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return encoding::hex_encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace

std::optional<std::string_view> parse_device_type(std::string_view text) {
    std::string_view kind = text::trim(text);
    // The result is the matching constant, not a slice of the argument, so it stays valid after
    // the caller's text is gone. The comparison is case-sensitive.
    for (std::string_view known : {kVisualTerminal, kHikvision, kCameraRtsp, kK230Edge})
        if (kind == known) return known;
    return std::nullopt;
}

std::string_view default_protocol_for_device_type(std::string_view kind) {
    if (kind == kCameraRtsp) return "rtsp_onvif";
    if (kind == kHikvision) return "hik_isapi";
    if (kind == kK230Edge) return "k230_http";
    return "http_push";
}

std::string_view default_device_direction() { return "both"; }
std::string_view default_verify_mode() { return "face"; }
std::string_view default_signback_voice_template() { return "{name}，签到成功"; }

std::optional<DeviceToken> generate_device_token(std::string_view kind, const RandomBytes& random) {
    auto first = random_uuid_hex(random);
    if (!first) return std::nullopt;
    auto second = random_uuid_hex(random);
    if (!second) return std::nullopt;
    std::string_view prefix = token_prefix(kind);
    DeviceToken t;
    // 3 + 32 + 12 = 47 characters. The 12 digits are bytes 0 to 5 of the second UUID, which lie
    // before its version digit and so are fully random.
    t.token = std::string(prefix) + *first + second->substr(0, 12);
    // The digest covers the prefix too. The gateway hashes the whole presented text, so a change
    // to how the token is put together must come before this line.
    t.hash = sha256_hex(t.token);
    t.hint = std::string(prefix) + "..." + t.token.substr(t.token.size() - 4);
    return t;
}

std::optional<DeviceToken> generate_open_device_token(const RandomBytes& random) {
    auto uuid = random_uuid_hex(random);
    if (!uuid) return std::nullopt;
    DeviceToken t;
    t.token = "dvt_" + *uuid;
    t.hash = sha256_hex(t.token);
    // "dvt_" and the first six random digits; unlike the hint above, it shows the start of the
    // token and not its end.
    t.hint = t.token.substr(0, 10);
    return t;
}

std::optional<std::string> generate_pairing_code(const RandomBytes& random) {
    unsigned char b[4];
    if (!random(b, sizeof b)) return std::nullopt;
    std::uint32_t r = 0;
    std::memcpy(&r, b, sizeof r);
    // The remainder runs from 0 to 899999, so the code lies between 100000 and 999999 and never
    // needs zero padding. For r = 1234567 the remainder is 334567 and the code is 434567.
    return std::to_string(100000u + r % 900000u);
}

Json threshold_json(float value) {
    // JSON has no notation for NaN or infinity, so these become an explicit null.
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

Json device_integration_endpoints(std::string_view kind, std::string_view device_code, std::string_view token,
                                  std::string_view pairing_code, float npu_threshold) {
    constexpr std::string_view kGateway = "/api/ta/device-gateway/";
    auto path = [&](std::string_view rest) { return std::string(kGateway) + std::string(rest); };
    if (kind == kHikvision)
        return Json{{"kind", "hikvision_isapi_webhook"},
                    {"device_code", device_code},
                    {"webhook_path", path("hikvision/") + std::string(device_code)},
                    {"header", "X-Device-Token"},
                    {"device_token", token},
                    {"isapi_pull_endpoint", "/ISAPI/AccessControl/AcsEvent?format=json"}};
    if (kind == kCameraRtsp)
        return Json{{"kind", "rtsp_edge_worker"},
                    {"device_code", device_code},
                    {"device_token", token},
                    {"punch_webhook", path("punch")},
                    {"npu_threshold", threshold_json(npu_threshold)}};
    if (kind == kK230Edge)
        return Json{{"kind", "k230_edge_config"},
                    {"device_code", device_code},
                    {"device_token", token},
                    {"heartbeat_sec", 30},
                    {"npu_threshold", threshold_json(npu_threshold)},
                    {"liveness", true},
                    {"endpoints",
                     {{"heartbeat", path("heartbeat")},
                      {"face_sync", path("face-sync")},
                      {"face_photo", path("face-photo/{user_id}")},
                      {"punch", path("punch")},
                      {"commands", path("commands")},
                      {"ack", path("ack")}}}};
    // Reached by the visual terminal and by any text that is not one of the three kinds above.
    // This is the only shape that carries the pairing code.
    return Json{{"kind", "visual_terminal_pair"},
                {"device_code", device_code},
                {"pairing_code", pairing_code},
                {"device_token", token},
                {"punch_url", path("punch")},
                {"face_sync_url", path("face-sync")}};
}

}  // namespace tessaro::ta_devices
