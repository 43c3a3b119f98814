#pragma once
// What a recompute writes over the stored day record: whether the result changed (by the day facts:
// punch count, minutes, away count and minutes, arrival, sign-out and the engine status), the status
// and settlement to store, the result version, whether a manual review stays or is reopened, and
// whether a confirmed sign-back must be reset. Pure.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

// The stored day record as the recompute reads it before writing.
struct StoredDayRecord {
    std::int64_t id = 0;
    std::string status;
    std::int32_t punch_count = 0;
    std::int32_t work_minutes = 0;
    std::int32_t late_minutes = 0;
    std::int32_t early_leave_minutes = 0;
    std::int32_t overtime_minutes = 0;
    std::optional<std::int64_t> first_in_at;
    std::optional<std::int64_t> last_out_at;
    std::string signback_status;
    std::int32_t result_version = 1;
    std::int32_t away_count = 0;
    std::int32_t away_minutes = 0;
    bool manual_override = false;
    std::string manual_status;
    Json evidence = Json::object();  // an empty object when the stored text did not parse
};

struct DayWrite {
    std::string status;
    bool manual_override = false;
    std::string manual_status;
    std::string settlement_state;
    std::int32_t result_version = 1;
    bool reset_signback = false;
    std::string reset_note;                        // only with reset_signback
    std::optional<std::string> superseded_status;  // a manual review reopened: the status it had set
};

DayWrite decide_day_write(const std::optional<StoredDayRecord>& stored, const DailyResult& result);

// The evidence to store: the engine's, with the version, the engine status, the review flags, the
// stored review history carried over and, for a reopened review, what it superseded.
Json stored_day_evidence(const DailyResult& result, const DayWrite& write,
                         const std::optional<StoredDayRecord>& stored);

}  // namespace tessaro::ta
