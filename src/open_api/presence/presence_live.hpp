#pragma once
// Today's presence picture of an organisation for the open interface: every active employee (of one
// department and its active sub-departments when asked) with the current presence state, how long an
// away employee has been away by now net of the lunch break, whether that reached the away threshold,
// and counts by state over the whole scope. Employees without a presence state of today are "leave"
// when today's day record says leave, trip or field work, else "unknown". Reads only.

#include <cstdint>
#include <optional>
#include <string>

#include "core/http/record.hpp"
#include "core/json.hpp"
#include "open_api/open_routes.hpp"
#include "ta_punches/engine/away_policy.hpp"

namespace tessaro::open_api::presence {

struct PresenceLiveQuery {
    std::optional<std::int32_t> department_id;
    std::optional<std::string> state;
    std::optional<std::string> zone;
    std::optional<bool> only_abnormal_away;
    TESSARO_FIELDS(PresenceLiveQuery, department_id, state, zone, only_abnormal_away)
};

// The live away seconds of an employee away since `since` (Unix seconds) at `now`, net of the policy's
// lunch window of `today` when it excludes the lunch break.
std::int64_t live_away_seconds(std::optional<std::int64_t> since, std::int64_t now, const std::string& today,
                               const ta::AwayPolicy& policy);
// Whether that absence is abnormal: the threshold reached, or any second when the threshold is 0 or less.
bool is_abnormal_away(std::int64_t away_seconds, const ta::AwayPolicy& policy);

OpenResult<OpenAnswer> get_presence_live_body(const OpenCall& call, PresenceLiveQuery query);

}  // namespace tessaro::open_api::presence
