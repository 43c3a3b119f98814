#pragma once
// The work date a punch counts to. A punch before 10:01 local time can belong to the night shift of
// the calendar day before: when that day's shift crosses midnight, the punch is no later than three
// hours after its end, the night was not signed out yet and the punch is not an arrival for today's
// day shift.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

struct PunchDay {
    std::string work_date;  // "YYYY-MM-DD"
    // The employee-day locks of the day before and of the calendar day are held already (taken, in
    // date order, before the sign-out test read the night's punches).
    bool locked = false;
};

// `t` is the punch moment; `given_type` the punch type as handed in.
Result<PunchDay> decide_punch_work_date(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                        std::int64_t t, std::string_view given_type);

}  // namespace tessaro::ta
