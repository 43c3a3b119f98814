#pragma once
// The settings of an attendance group that decide how its days are judged, as the group routes and the
// rules centre store and compare them: the sign-back pair and the absence-review mode normalised from
// request words, and the six rule values that a group revision records before and after a change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"

namespace tessaro::ta {

struct SignbackPair {
    bool require_signback = false;
    std::string signback_mode;
};

// A mode word that is not empty after trimming decides both: "off" gives (false, "off"), "monthly" and
// "abnormal_only" give (true, the word), any other word (true, "daily"). Without one, the flag decides:
// (true, "daily") or (false, "off"). Words are compared case-sensitively.
SignbackPair signback_pair(const std::optional<std::string>& mode, bool require_signback);

// "review" when the trimmed text is exactly that word, else "auto".
std::string normalize_absent_review_mode(std::string_view text);

// The six values a group revision compares and records.
struct GroupRuleValues {
    std::optional<std::int64_t> default_shift_id;
    std::vector<std::int32_t> workdays;
    bool skip_holidays = true;
    bool require_signback = false;
    std::string signback_mode;
    std::string absent_review_mode;

    bool operator==(const GroupRuleValues&) const = default;
};

// {"absent_review_mode", "default_shift_id" (number or null), "require_signback", "signback_mode",
//  "skip_holidays", "workdays"}.
Json group_rule_json(const GroupRuleValues& v);

// The group's current values, or none when the organisation has no such group. A database failure is
// logged and answered 500 "数据操作失败".
Result<std::optional<GroupRuleValues>> read_group_rule_values(const db::DbPool& pool, std::int64_t group_id,
                                                              std::int32_t org_num);

}  // namespace tessaro::ta
