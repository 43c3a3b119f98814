#pragma once
// Punches pushed by another system: one item becomes one call of the day engine's punch intake
// (record_punch), after the employee (the item's references, else the acting employee), the time, the
// extra data and the terminal (by code within the organisation) are settled and the direction and the
// source are worked out. The single route answers the intake's outcome object unchanged; the batch
// records its 1 to 500 items one after another, each on its own, and answers one result per item.
// A replay of a stored outside event id is recognised by the intake, so a batch sent again stores
// nothing twice.

#include <cstdint>

#include "core/db/pool.hpp"
#include "open_api/attendance/records.hpp"
#include "open_api/open_routes.hpp"
#include "ta_punches/intake/punch_outcome.hpp"

namespace tessaro::open_api::attendance {

// Records one item for the organisation; `acting_user_id` is the employee of an item that names none.
OpenResult<ta::PunchOutcome> record_open_punch(const db::DbPool& pool, std::int32_t org_num,
                                               std::int32_t acting_user_id, const OpenPunchItem& item);

// POST /api/open/v1/attendance/punches: the outcome object of the intake.
OpenResult<OpenAnswer> push_open_punch(const OpenCall& call, OpenPunchItem item);
// POST /api/open/v1/attendance/punches/batch: {"failed", "idempotent_replayed", "ok", "results", "succeeded"}.
OpenResult<OpenAnswer> push_open_punches_batch_body(const OpenCall& call, OpenBatchPunchesInput input);

// The direction handed to the intake: "in", "out", "field", or the terminal's own "in" or "out", else "auto".
std::string open_punch_direction(std::string_view punch_type, std::string_view device_direction);
// The source stored: one of the nine channel words as sent, else the terminal's kind, else "open_api".
std::string open_punch_source(std::string_view source_type, std::string_view device_kind);

}  // namespace tessaro::open_api::attendance
