#pragma once
// The one entry through which a punch of any source (terminals, cameras, the web, make-up punches,
// the open and legacy interfaces, outside platforms) becomes a stored punch: the work date it counts
// to, the checks of the employee, the group's punch channels and the terminal, the recognition of a
// replayed outside event or a repeated capture, the direction of an undirected punch, the recompute
// of the day, the terminal's display and sign-back payload, the terminal counter, the live presence
// and the outbound "attendance.punch" event.
//
// All of it is one transaction on one connection under the employee-day lock: a punch is
// acknowledged exactly when it is stored with its recomputed day, and a caller that sees an error can
// send the punch again without storing it twice.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "ta_punches/intake/punch_outcome.hpp"

namespace tessaro::ta {

struct NewPunch {
    std::optional<std::int64_t> punched_at;  // Unix seconds; absent: now
    std::optional<std::int64_t> device_id;   // the capturing registered terminal
    std::string punch_type;                  // "in", "out", "field"; anything else is "auto"
    std::string source_type;                 // one of the channels the punches table allows
    std::string device_name;
    std::string verify_mode;
    std::string location_text;
    std::string external_event_id;  // trimmed; empty: none
    std::string note;
    std::optional<float> confidence;
    std::optional<float> temperature;
    std::int32_t org_num = 0;
    std::int32_t user_id = 0;
    bool auto_confirm_user_signback = false;
};

// A rule of the caller that the punch must pass while the employee-day lock is held, before anything of
// the punch is read or stored, so that punches of the day arriving together are judged one after the
// other (the web workbench's repeat block). Its refusal is the answer and nothing is stored.
using PunchAdmission = std::function<Result<void>(db::Executor& tx)>;

// A stored punch, or the earlier punch a replay of the same employee's outside event or a repeated
// capture of the same terminal within 10 s is answered with (punch_outcome_json gives the console's
// object). `extra_json` counts only when it is an object.
Result<PunchOutcome> record_punch(const db::DbPool& pool, const NewPunch& punch, std::string_view snapshot_url,
                                  const std::optional<Json>& extra_json, const PunchAdmission& admit = {});

// The same inside the caller's transaction, for writers whose own change must stand or fall with the
// punch (an approved make-up request). Nothing is committed here; a failure leaves the transaction to
// be rolled back.
Result<PunchOutcome> record_punch_in(db::Executor& tx, const NewPunch& punch, std::string_view snapshot_url,
                                     const std::optional<Json>& extra_json, const PunchAdmission& admit = {});

}  // namespace tessaro::ta
