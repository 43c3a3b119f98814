#pragma once
// One access event of a Hikvision terminal, as its event search answers it and as it pushes it: who
// (employee number or login name, card number, name), when (its own time text), its serial number and
// sub-type. A field of another JSON type than its own counts as absent. Also the pieces every
// Hikvision punch shares: the verify mode of a sub-type, the outside event id of a serial number (the
// same for a pushed and a pulled event, so that either one later is a replay), and the reading of the
// event time. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tessaro::ta_devices::camera {

struct HikEvent {
    std::optional<std::string> employee_no;  // employeeNoString
    std::optional<std::string> card_no;      // cardNo
    std::optional<std::string> name;
    std::optional<std::string> time;
    std::optional<std::int64_t> serial_no;   // serialNo, an integer within the signed 64-bit range
    std::optional<std::int64_t> sub_type;    // minor in a search answer, subEventType in a push
    std::optional<float> similarity;
    std::optional<float> temperature;        // currTemperature
};

// The fields of an event object; `sub_type_key` names the sub-type's key. Anything but an object has
// no fields.
HikEvent read_hik_event(const Json& event, std::string_view sub_type_key);

// "card" for sub-type 1, "fingerprint" for 38, "face" otherwise (also without one).
std::string hik_verify_mode(const std::optional<std::int64_t>& sub_type);

// "hik:" + device id + ":" + serial number, or "" without a serial number.
std::string hik_external_event_id(std::int64_t device_id, const std::optional<std::int64_t>& serial_no);

// The device's direction when it is exactly "in" or "out", else "auto".
std::string hik_punch_type(std::string_view device_direction);

// A date-time of RFC 3339 (YYYY-MM-DD, then "T", "t" or a blank, HH:MM:SS with an optional fraction,
// then "Z", "z" or an offset ±HH:MM, nothing after) as whole Unix seconds; none for anything else.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace tessaro::ta_devices::camera
