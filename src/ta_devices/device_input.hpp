#pragma once
// The body with which administrators create and edit devices, and its normalisation before it is
// stored. Keys left out take their defaults; a key given as null (except `config_json`), a value of
// the wrong type, a port outside the 32-bit range or a key given twice is refused by the JSON body
// reader. Unknown keys are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/http/json_decode.hpp"
#include "core/stored_secret.hpp"

namespace tessaro::ta_devices {

struct DeviceInput {
    std::string device_code;
    std::string name;
    std::string device_type;
    std::string protocol;
    std::string location;
    std::string direction = "both";
    std::string host;
    std::int32_t port = 80;
    std::string stream_url;
    std::string auth_username;
    std::string auth_secret;
    float npu_threshold = 0.78f;
    bool liveness_enabled = true;
    bool open_door_on_pass = false;
    bool signback_enabled = true;
    std::string signback_voice_template = "{name}，签到成功";
    Json config_json;  // null when left out
    bool enabled = true;

    static constexpr std::string_view record_name = "DeviceInput";
    static bool decode_json(const Json& j, DeviceInput& out, json_decode::DecodeError& err);
};

inline constexpr ApiError kCodeOrNameInvalid{400, "设备编号与名称不能为空"};

// The columns a create or an update stores.
struct DeviceSettings {
    std::string device_code;  // create only: trimmed, ASCII upper case
    std::string name;
    std::string device_type;  // canonical
    std::string protocol;
    std::string location;
    std::string direction;  // "in", "out" or "both"
    std::string host;
    std::int32_t port = 80;
    std::string stream_url;
    std::string auth_username;
    // The sealed secret to store; none when none was sent (a create then stores "", an update keeps
    // the stored one).
    std::optional<std::string> sealed_secret;
    float npu_threshold = 0.78f;
    bool liveness_enabled = true;
    bool open_door_on_pass = false;
    bool signback_enabled = true;
    std::string signback_voice_template;
    std::string config_text;  // the object's JSON text, else "{}"
    bool enabled = true;
};

enum class DeviceSave { create, update };

// Checks and normalises the body for its use: the kind (400 "不支持的考勤设备类型"), on create the
// code (1 to 48 bytes) and the name (1 to 80 bytes) (400 "设备编号与名称不能为空"); a non-blank secret
// whose seal comes out empty fails with the seal refusal, so nothing is stored.
Result<DeviceSettings> normalise_device_input(const DeviceInput& input, DeviceSave use,
                                              const RandomBytes& random = system_random_bytes);

// "in" and "out" exactly as written; anything else is "both".
std::string normalise_direction(std::string_view direction);

}  // namespace tessaro::ta_devices
