#pragma once
// The body of an attendance group's create and update, and the values stored from it: the name
// trimmed, the group type "fixed" unless exactly "free" or "roster", the sign-back pair and the
// absence-review mode normalised, the time zone trimmed, and the punch locations kept only when they
// are a JSON array. The id lists are stored as sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/json_decode.hpp"
#include "ta_shifts/mod/group_settings.hpp"

namespace tessaro::ta {

struct GroupInput {
    std::string name;
    std::string group_type = "fixed";
    std::optional<std::int64_t> default_shift_id;  // null allowed
    std::vector<std::int32_t> workdays{1, 2, 3, 4, 5};
    std::vector<std::int32_t> department_ids;
    std::vector<std::int32_t> user_ids;
    std::vector<std::int64_t> device_ids;
    bool allow_web_punch = true;
    bool allow_mobile_punch = true;
    bool allow_field_punch = true;
    bool require_signback = false;
    std::optional<std::string> signback_mode;  // null allowed
    std::string absent_review_mode;            // default_auto() when absent
    bool skip_holidays = true;
    std::string timezone;                      // default_group_timezone() when absent
    Json geo_locations;                        // any value; null when absent
    bool enabled = true;

    static constexpr std::string_view record_name = "GroupInput";
    // `name` is required; null is refused except for `default_shift_id`, `signback_mode` and
    // `geo_locations`.
    static bool decode_json(const Json& j, GroupInput& out, json_decode::DecodeError& err);
};

// The row as stored.
struct GroupValues {
    std::string name;
    std::string group_type;
    std::optional<std::int64_t> default_shift_id;
    std::vector<std::int32_t> workdays;
    std::vector<std::int32_t> department_ids;
    std::vector<std::int32_t> user_ids;
    std::vector<std::int64_t> device_ids;
    bool allow_web_punch = true;
    bool allow_mobile_punch = true;
    bool allow_field_punch = true;
    SignbackPair signback;
    std::string absent_review_mode;
    bool skip_holidays = true;
    std::string timezone;
    std::string geo_locations_json;  // compact JSON text of an array, else "[]"
    bool enabled = true;

    GroupRuleValues rule_values() const;
};

GroupValues normalize_group_input(const GroupInput& in);

}  // namespace tessaro::ta
