#pragma once
// A manual review's mark on the stored day evidence: the decision appended to its review history and
// the manual override flags set. Pure.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tessaro::ta {

struct ReviewEntry {
    std::int32_t actor_id = 0;
    std::string actor_name;
    std::int32_t result_version = 0;
    std::string action;
    std::string from_status;
    std::string to_status;
    std::string note;
    bool locked_correction = false;
    std::string at;  // local "YYYY-MM-DD HH:MM:SS"
};

// Text that is no JSON counts as an empty object. In an object, "review_history" (created when absent)
// gains the entry when it is an array and is left alone otherwise, and "manual_override" and
// "manual_status" are set; evidence that is not an object comes back unchanged.
Json reviewed_evidence(std::string_view stored_text, const ReviewEntry& entry);

}  // namespace tessaro::ta
