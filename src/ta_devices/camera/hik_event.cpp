/*
 * Turns a terminal's loosely typed JSON into a HikEvent and its fields into the values a punch
 * needs. The small field readers give nullopt for an absent key or another type, so one odd field
 * does not cost the rest of the event. The push receiver and the record pull both use these
 * functions, which keep no state and can be called in any order.
 */
#include "ta_devices/camera/hik_event.hpp"

#include <limits>

#include "core/civil_date.hpp"

namespace tessaro::ta_devices::camera {

namespace {

std::optional<std::string> text_field(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> integer_field(const Json& j, std::string_view key) {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    // is_number_integer also holds for unsigned numbers, so the second test sends those to the
    // range check below. A number with a fraction, even 5.0, counts as absent.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        // Without this check a value such as 9223372036854775808 would turn negative in the cast.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

std::optional<float> number_field(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<float>();
}

// `count` decimal digits at s[at..]; false when there are fewer.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
    // Checks the length itself, so callers may pass a position near or past the end of the text.
    // After a false return, out may hold a partial number and must not be used.
    if (at + count > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

HikEvent read_hik_event(const Json& event, std::string_view sub_type_key) {
    HikEvent e;
    if (!event.is_object()) return e;
    e.employee_no = text_field(event, "employeeNoString");
    e.card_no = text_field(event, "cardNo");
    e.name = text_field(event, "name");
    e.time = text_field(event, "time");
    e.serial_no = integer_field(event, "serialNo");
    e.sub_type = integer_field(event, sub_type_key);
    e.similarity = number_field(event, "similarity");
    e.temperature = number_field(event, "currTemperature");
    return e;
}

std::string hik_verify_mode(const std::optional<std::int64_t>& sub_type) {
    // Comparing an empty optional with a number is false, so an absent sub-type falls through to
    // "face".
    if (sub_type == 1) return "card";
    if (sub_type == 38) return "fingerprint";
    return "face";
}

std::string hik_external_event_id(std::int64_t device_id, const std::optional<std::int64_t>& serial_no) {
    if (!serial_no) return "";
    // Serial 1201 of device 7 gives "hik:7:1201"; the device id keeps equal serial numbers of two
    // terminals apart.
    return "hik:" + std::to_string(device_id) + ":" + std::to_string(*serial_no);
}

std::string hik_punch_type(std::string_view direction) {
    if (direction == "in" || direction == "out") return std::string(direction);
    return "auto";
}

// Reads fixed positions up to the seconds, then walks the rest with `at`.
// "2024-05-01T08:30:00+08:00" is day 19844: 19844 * 86400 + 30600 - 28800 = 1714523400, which is
// 00:30 UTC.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view s) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Twenty characters are the shortest form, 19 for date and time plus "Z"; this also makes the
    // separator positions below valid to index.
    if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // The month is checked first because days_in_month is then called with it. Second 60 is let
    // through for leap seconds and counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > civil::days_in_month(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        // A full stop needs at least one digit after it; the digits themselves are dropped, since
        // the result is in whole seconds.
        if (at == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh = 0, om = 0;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // Seconds by which the local time is ahead of UTC, so it is subtracted at the end:
        // "+08:00" gives 28800 and "-05:30" gives -19800.
        offset = (s[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    return civil::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace tessaro::ta_devices::camera
