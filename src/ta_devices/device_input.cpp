/*
 * Turns an administrator's JSON body into the column values for a create or an update, in two
 * steps. decode_json fills a DeviceInput and stops at the first missing or mistyped field;
 * normalise_device_input then trims, clamps and seals into a DeviceSettings. Defaults live in the
 * DeviceInput initialisers and survive because read_key leaves its target untouched when an
 * optional key is absent. The DeviceSave argument decides whether code and name are checked and
 * how low the threshold may go.
 */
#include "ta_devices/device_input.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/text.hpp"
#include "ta_devices/device_record.hpp"

namespace tessaro::ta_devices {

namespace {

// Reads `key` into `out` when the object has it; a null there is refused like any other value of the
// wrong type. A missing required key is refused.
template <class T>
bool read_key(const Json& j, std::string_view key, T& out, bool required, json_decode::DecodeError& err) {
    auto it = j.find(key);
    if (it == j.end()) {
        if (!required) return true;
        err.message = "missing field `" + std::string(key) + "`";
        return false;
    }
    if (!json_decode::decode(*it, out, err)) {
        // Adds the key to the error, so the message tells which field was refused.
        err.nest_in_field(key);
        return false;
    }
    return true;
}

// Both limits count bytes, not characters: at three UTF-8 bytes for a common Chinese character, 80
// bytes hold 26 of them.
constexpr std::size_t kMaxCodeBytes = 48;
constexpr std::size_t kMaxNameBytes = 80;

}  // namespace

bool DeviceInput::decode_json(const Json& given, DeviceInput& out, json_decode::DecodeError& err) {
    // Like every record, the body may also give the fields' values as an array in their order.
    static constexpr const char* kOrder[] = {
        "device_code", "name", "device_type", "protocol", "location", "direction", "host", "port", "stream_url",
        "auth_username", "auth_secret", "npu_threshold", "liveness_enabled", "open_door_on_pass", "signback_enabled",
        "signback_voice_template", "config_json", "enabled"};
    constexpr std::size_t kFields = std::size(kOrder);
    Json positional;
    if (given.is_array()) {
        // The first three entries of kOrder are the required fields, so a shorter array could not
        // be complete. An array of exactly three values sets code, name and type and leaves the
        // rest at their defaults.
        if (given.size() > kFields || given.size() < 3) {
            err.message = "invalid length " + std::to_string(given.size()) + ", expected struct DeviceInput with " +
                          std::to_string(kFields) + " elements";
            return false;
        }
        positional = Json::object();
        for (std::size_t i = 0; i < given.size(); ++i) positional[kOrder[i]] = given[i];
    }
    // From here both forms take the same path, so an array's values meet the same type checks as
    // an object's.
    const Json& j = given.is_array() ? positional : given;
    if (!j.is_object()) {
        err.message = "invalid type: " + json_decode::describe(j) + ", expected struct DeviceInput";
        return false;
    }
    // The || chain stops at the first failure, so err describes that field alone; fields read
    // before it have already been written to out.
    if (!read_key(j, "device_code", out.device_code, true, err) || !read_key(j, "name", out.name, true, err) ||
        !read_key(j, "device_type", out.device_type, true, err) ||
        !read_key(j, "protocol", out.protocol, false, err) || !read_key(j, "location", out.location, false, err) ||
        !read_key(j, "direction", out.direction, false, err) || !read_key(j, "host", out.host, false, err) ||
        !read_key(j, "port", out.port, false, err) || !read_key(j, "stream_url", out.stream_url, false, err) ||
        !read_key(j, "auth_username", out.auth_username, false, err) ||
        !read_key(j, "auth_secret", out.auth_secret, false, err) ||
        !read_key(j, "npu_threshold", out.npu_threshold, false, err) ||
        !read_key(j, "liveness_enabled", out.liveness_enabled, false, err) ||
        !read_key(j, "open_door_on_pass", out.open_door_on_pass, false, err) ||
        !read_key(j, "signback_enabled", out.signback_enabled, false, err) ||
        !read_key(j, "signback_voice_template", out.signback_voice_template, false, err) ||
        !read_key(j, "config_json", out.config_json, false, err) || !read_key(j, "enabled", out.enabled, false, err))
        return false;
    return true;
}

// Compares without trimming or folding case, so "IN" and " in" both fall to the default direction.
std::string normalise_direction(std::string_view direction) {
    if (direction == "in" || direction == "out") return std::string(direction);
    return std::string(default_device_direction());
}

Result<DeviceSettings> normalise_device_input(const DeviceInput& in, DeviceSave use, const RandomBytes& random) {
    auto kind = parse_device_type(in.device_type);
    if (!kind) return std::unexpected(kUnsupportedDeviceType);

    DeviceSettings s;
    s.device_type = std::string(*kind);
    s.name = text::trimmed(in.name);
    if (use == DeviceSave::create) {
        s.device_code = text::trimmed(in.device_code);
        // Changes only the bytes a to z, independent of locale, so multi-byte UTF-8 characters
        // stay intact: " gate-1a " is stored as "GATE-1A".
        std::transform(s.device_code.begin(), s.device_code.end(), s.device_code.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        if (s.device_code.empty() || s.device_code.size() > kMaxCodeBytes || s.name.empty() ||
            s.name.size() > kMaxNameBytes)
            return std::unexpected(kCodeOrNameInvalid);
    }
    s.protocol = text::trimmed(in.protocol);
    // Needs the canonical device_type set above, because the default depends on the kind.
    if (s.protocol.empty()) s.protocol = std::string(default_protocol_for_device_type(s.device_type));
    s.location = text::trimmed(in.location);
    s.direction = normalise_direction(in.direction);
    s.host = text::trimmed(in.host);
    // An out-of-range port is pulled to the nearest bound rather than refused: 0 becomes 1 and
    // 70000 becomes 65535.
    s.port = std::clamp(in.port, 1, 65535);
    s.stream_url = text::trimmed(in.stream_url);
    s.auth_username = text::trimmed(in.auth_username);
    std::string secret = text::trimmed(in.auth_secret);
    // A blank secret leaves sealed_secret unset, which is how the statements tell "not sent" from
    // a new value.
    if (!secret.empty()) {
        TRY(std::string sealed, seal_secret_for_save(secret, random));
        s.sealed_secret = std::move(sealed);
    }
    // A create keeps the threshold within what face matching can use; an update may lower it further.
    const float lowest = use == DeviceSave::create ? 0.4f : 0.0f;
    // NaN is handled first because std::clamp would hand it through: its comparisons with NaN are
    // false. A sent 0.2 becomes 0.4 on create but stays 0.2 on update, and 1.5 becomes 0.99 on
    // both.
    s.npu_threshold = std::isnan(in.npu_threshold) ? lowest : std::clamp(in.npu_threshold, lowest, 0.99f);
    s.liveness_enabled = in.liveness_enabled;
    s.open_door_on_pass = in.open_door_on_pass;
    s.signback_enabled = in.signback_enabled;
    s.signback_voice_template = text::trimmed(in.signback_voice_template);
    // A null, array or scalar becomes "{}", so the column receives an object whatever was sent.
    s.config_text = in.config_json.is_object() ? dump_json(in.config_json) : "{}";
    s.enabled = in.enabled;
    return s;
}

}  // namespace tessaro::ta_devices
