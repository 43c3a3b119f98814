#pragma once
// The body of an away policy save (the console's and the open interface's): the fields of AwayPolicy
// under their own names, every key optional, a missing key taking the field's default. Unknown keys are
// ignored; a key given twice, or a value of the wrong JSON type (null included), is refused by the JSON
// body reader with 422.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/http/json_decode.hpp"
#include "ta_punches/engine/away_policy.hpp"

namespace tessaro::ta {

struct SaveAwayPolicyInput {
    AwayPolicy policy;  // as given, defaults filled in, not yet normalised

    static constexpr std::string_view record_name = "SaveAwayPolicyInput";
    static bool decode_json(const Json& j, SaveAwayPolicyInput& out, json_decode::DecodeError& err);
};

// The save's rules: recipients keep their ids above 0 in the given order, at most 50 (duplicates
// stay); the work-hours mode is trimmed and anything but "presence_sum" or "shift_minus_absence"
// becomes "span"; the minutes and seconds are clamped into their ranges, below 0 becoming 0
// (thresholds and minimum record to 480, bounce to 600, daily threshold to 960, lunch minutes to 1439).
AwayPolicy normalize_away_policy_input(const SaveAwayPolicyInput& input);

// The highest away threshold and minimum record, in minutes: a save clamps the policy's to it, and the
// away report its request's overrides of the two.
inline constexpr std::int32_t kMaxAwayMinutes = 480;

}  // namespace tessaro::ta
