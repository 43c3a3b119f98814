#pragma once
// Intake of presence events: what a terminal, a vision system or the legacy identify upload reports of
// an employee (on duty, away from the post and back, entering or leaving an area, off duty). One event
// is stored, moves the employee's one current presence state (the newest event wins), opens or closes
// the employee's presence away segment of the work day when the organisation's away policy is on, and
// queues "attendance.presence.changed" when the state really changed and "attendance.away" when a
// segment closed as abnormal.
//
// Each event is processed in one transaction: either all of its writes stand (event row, state,
// segment, webhook rows) or none do, so a retry after any failure runs afresh instead of replaying an
// event whose state was never written. The employee's state row is locked for the transaction, which
// serialises the events of one employee.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "open_api/envelope.hpp"
#include "open_api/open_routes.hpp"
#include "open_api/presence/presence_input.hpp"

namespace tessaro::open_api::presence {

// An attendance service's refusal as the open interface answers it: its status and message with the
// code "ATTENDANCE_ERROR".
OpenFailure attendance_error(const Failure& failure);

// The departments a presence feed is narrowed to: the whole organisation without a department id
// above 0, else that department with its active descendants.
struct FeedDepartments {
    bool whole_org = true;
    std::vector<std::int32_t> ids;
};
OpenResult<FeedDepartments> feed_departments(const db::DbPool& pool, std::int32_t org_num,
                                             std::optional<std::int32_t> department_id);

// The result object of one event, or its refusal. `apply_away` lets the event open and close away
// segments (the organisation's policy must be on as well).
OpenResult<Json> ingest_presence_event(const db::DbPool& pool, const OpenPresenceEventItem& event,
                                       std::int32_t org_num, bool apply_away);

// The legacy identify upload's event: the employee by id, the time in Unix seconds, verified by face.
OpenResult<Json> ingest_legacy_presence_event(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                                              std::string_view event_type, std::int64_t occurred_at,
                                              std::string_view device_code, std::string_view device_name,
                                              std::string_view zone, std::string_view snapshot_url,
                                              std::string_view external_event_id, std::optional<float> confidence,
                                              const Json& extra_json, bool apply_away);

// POST /api/open/v1/attendance/presence/events once its key is checked: 1 to 500 events, one after
// another, one result each, one audit row "ta.presence.event" for the request.
OpenResult<OpenAnswer> ingest_presence_events_body(const OpenCall& call, OpenPresenceIngestPayload payload);

inline constexpr std::size_t kMaxPresenceEvents = 500;

}  // namespace tessaro::open_api::presence
