#pragma once
// How a terminal proves who it is at the device gateway: its device token, from "x-device-token" or a
// Bearer "Authorization" header, is hashed and looked up among the enabled devices. Tokens are only
// ever compared through their digests. Every gateway route runs this first (after reading its body
// where it has one).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/headers.hpp"

namespace tessaro::ta_devices {

// The device a gateway request acts as; it lives only for the request.
struct GatewayDevice {
    std::int64_t id = 0;
    std::int32_t org_num = 0;
    std::string device_code;
    std::string name;
    std::string device_type;
    std::string direction;
    std::string location;
};

inline constexpr ApiError kMissingDeviceToken{401, "缺少设备鉴权 Token (X-Device-Token)"};
inline constexpr ApiError kUnknownDeviceToken{401, "设备 Token 无效或设备已停用"};

// The presented token before trimming: "x-device-token" when its value is visible text (a blank one
// included), else the rest of an "Authorization" value that begins with exactly "Bearer " or
// "bearer "; none otherwise.
std::optional<std::string_view> presented_device_token(const http::Headers& headers);

Result<GatewayDevice> authenticate_device_token(const http::Headers& headers, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
