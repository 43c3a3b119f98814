#pragma once
// What a stored punch moves beyond its own day: the capturing terminal's counter and online state,
// the employee's live presence (the newest punch wins) and the outbound "attendance.punch" event.
// None of them decides whether the punch is stored.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/json.hpp"
#include "ta_punches/intake/punch_intake.hpp"

namespace tessaro::ta {

struct StoredPunchFacts {
    std::int64_t punch_id = 0;
    std::string receipt_no;
    std::string work_date;
    std::string direction;  // "in", "out" or "field"
    std::int64_t punched_at = 0;
    std::string user_name;
    std::string employee_no;
    std::string attendance_status;
};

// The savepoint the side effects run behind, for the caller to send together with the punch's last
// statement before them (one round trip for both); setting it must succeed for the punch to count.
db::Statement side_effects_savepoint();

// Inside the punch's transaction, behind the savepoint set before: a failure here is rolled back to
// it and otherwise ignored, so the punch is still stored and acknowledged. Fails only when even the
// roll back to the savepoint fails (the transaction is then lost).
db::DbResult<void> apply_punch_side_effects(db::Executor& tx, const NewPunch& punch, const StoredPunchFacts& stored,
                                            const Json& extra_json);

}  // namespace tessaro::ta
