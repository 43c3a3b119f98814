/*
 * Records presence events reported by devices and other systems, and keeps each employee's current
 * state and away segments in step with them. The batch handler and the legacy entry both lead into
 * ingest_presence_event, which handles one event in one transaction and leaves the segments to
 * apply_away_rules. Three tables move together there: presence_events holds the history,
 * presence_states one row per employee, and away_events the segments. The state row is locked
 * before the open segment is read, and webhooks are queued before the commit. attendance_error and
 * feed_departments are helpers that other open handlers use as well.
 */
#include "open_api/presence/presence_ingest.hpp"

#include <array>
#include <cstdio>
#include <tuple>
#include <utility>
#include <variant>

#include "core/text.hpp"
#include "open_api/value_helpers.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "records/audit_writer.hpp"
#include "ta_shifts/department_scope.hpp"
#include "open_api/reference_resolvers.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::open_api::presence {

namespace {

// Maps a word a client may send to the state it stands for. The word itself is stored with the
// event and as last_event_type, the state in presence_states, so several words can share one
// state: present and enter both give on_duty.
struct EventWord {
    std::string_view type;
    std::string_view state;
    bool leaving;  // opens or joins an away segment; every other word closes one
};

// leaving is true exactly where the state is "away". The segment rules test leaving while the
// active segment of the state row is chosen by state, so the two have to agree in a new entry. The
// INVALID_EVENT_TYPE message lists these words by hand and has to be extended with them.
constexpr std::array<EventWord, 7> kEventWords = {{
    {"on_duty", "on_duty", false},
    {"off_duty", "off_duty", false},
    {"present", "on_duty", false},
    {"away_start", "away", true},
    {"away_end", "on_duty", false},
    {"enter", "on_duty", false},
    {"exit", "away", true},
}};

// Stored as the device name when an event brings neither a name nor a code.
constexpr std::string_view kUnnamedDevice = "第三方视觉/在岗监测";
constexpr std::size_t kMaxSnapshotUrlChars = 2000;

// Should an external id be stored more than once, the row with the lowest id answers.
constexpr std::string_view kFindReplay = R"sql(
SELECT id, away_event_id FROM attendance_native.presence_events
 WHERE org_num = $1 AND external_event_id = $2
 ORDER BY id LIMIT 1)sql";

// The employee's state row stays locked to the commit, so the events of one employee run one after
// the other from here on.
constexpr std::string_view kLockState = R"sql(
SELECT state FROM attendance_native.presence_states WHERE org_num = $1 AND user_id = $2 FOR UPDATE)sql";

constexpr std::string_view kFindDevice = R"sql(
SELECT id, name FROM attendance_native.devices WHERE org_num = $1 AND device_code = $2 ORDER BY id LIMIT 1)sql";

constexpr std::string_view kMarkDeviceOnline = R"sql(
UPDATE attendance_native.devices SET status = 'online', last_heartbeat_at = now() WHERE id = $1 AND org_num = $2)sql";

// The open segment of the work date, of any source: the one that left last.
constexpr std::string_view kOpenSegment = R"sql(
SELECT id, round(extract(epoch FROM out_at))::int8
  FROM attendance_native.away_events
 WHERE org_num = $1 AND user_id = $2 AND work_date = $3 AND return_at IS NULL
 ORDER BY out_at DESC, id DESC
 LIMIT 1
   FOR UPDATE)sql";

// source_event_id is built from the external id when there is one. Otherwise it joins the
// employee, the second and a random UUID, as in pres:42:1700000000: followed by 32 hexadecimal
// digits, so that two such events in the same second still get different ids.
constexpr std::string_view kInsertSegment = R"sql(
INSERT INTO attendance_native.away_events
       (org_num, user_id, work_date, out_punch_id, in_punch_id, out_at, out_device_name, in_device_name,
        duration_minutes, status, is_abnormal, exempt_reason, source_type, source_event_id, zone, extra_json,
        updated_at)
VALUES ($1, $2::int4, $3, NULL, NULL, to_timestamp($4::int8), $5, '', 0, 'ongoing', false, '', 'presence_api',
        CASE WHEN $6::text <> '' THEN 'pres:' || $6::text
             ELSE 'pres:' || $2::int4::text || ':' || $4::int8::text || ':' || replace(gen_random_uuid()::text, '-', '') END,
        $7, $8::jsonb, now())
RETURNING id)sql";

// An approved leave, trip or field request that covers the time away.
constexpr std::string_view kExemptingRequest = R"sql(
SELECT request_type, sub_type
  FROM attendance_native.requests
 WHERE org_num = $1 AND user_id = $2 AND status = 'approved' AND request_type IN ('leave', 'field', 'trip')
   AND round(extract(epoch FROM start_at)) <= $3::int8 AND round(extract(epoch FROM end_at)) >= $4::int8
   AND (work_date = $5::text
        OR ((start_at AT TIME ZONE 'UTC' + interval '8 hours')::date <= $5::text::date
            AND (end_at AT TIME ZONE 'UTC' + interval '8 hours')::date >= $5::text::date))
 LIMIT 1)sql";

// Setting return_at takes the segment out of what kOpenSegment finds, so a later return does not
// close it again. The work date and the time of leaving stay as they were.
constexpr std::string_view kCloseSegment = R"sql(
UPDATE attendance_native.away_events
   SET return_at = to_timestamp($3::int8), in_device_name = $4, duration_minutes = $5, status = $6,
       is_abnormal = $7, exempt_reason = $8, updated_at = now()
 WHERE id = $1 AND org_num = $2)sql";

// away_event_id names the segment that the event opened, joined or closed and is NULL when it
// touched none. A replay reads it back from here.
constexpr std::string_view kInsertEvent = R"sql(
INSERT INTO attendance_native.presence_events
       (org_num, user_id, work_date, event_type, occurred_at, source_type, device_id, device_code, device_name,
        zone, verify_mode, confidence, snapshot_url, external_event_id, away_event_id, note, extra_json)
VALUES ($1, $2, $3, $4, to_timestamp($5::int8), 'open_api', $6::int8, $7, $8, $9, $10, $11::real, $12, $13,
        $14::int8, $15, $16::jsonb)
RETURNING id)sql";

// Returns no row when the employee already has a state row; the caller takes that as the sign to
// go on with kMoveState. A first event starts its state, so $5 fills both state_since and
// last_seen_at.
constexpr std::string_view kCreateState = R"sql(
INSERT INTO attendance_native.presence_states
       (org_num, user_id, state, work_date, state_since, last_seen_at, zone, device_code, device_name, verify_mode,
        confidence, last_event_type, last_event_id, active_away_event_id, extra_json, updated_at)
VALUES ($1, $2, $3, $4, to_timestamp($5::int8), to_timestamp($5::int8), $6, $7, $8, $9, $10::real, $11, $12::int8,
        $13::int8, $14::jsonb, now())
ON CONFLICT (org_num, user_id) DO NOTHING
RETURNING state)sql";

// The newest event wins: state, work date, its start (on a change of state) and the open segment move
// only for an event at or after the newest one seen; the other columns follow every event.
constexpr std::string_view kMoveState = R"sql(
UPDATE attendance_native.presence_states AS ps
   SET state = CASE WHEN to_timestamp($5::int8) >= ps.last_seen_at THEN $3::text ELSE ps.state END,
       work_date = CASE WHEN to_timestamp($5::int8) >= ps.last_seen_at THEN $4::text ELSE ps.work_date END,
       state_since = CASE WHEN to_timestamp($5::int8) >= ps.last_seen_at AND ps.state <> $3::text
                          THEN to_timestamp($5::int8) ELSE ps.state_since END,
       last_seen_at = GREATEST(ps.last_seen_at, to_timestamp($5::int8)),
       zone = CASE WHEN $6::text <> '' THEN $6::text ELSE ps.zone END,
       device_code = CASE WHEN $7::text <> '' THEN $7::text ELSE ps.device_code END,
       device_name = CASE WHEN $8::text <> '' THEN $8::text ELSE ps.device_name END,
       verify_mode = $9,
       confidence = COALESCE($10::real, ps.confidence),
       last_event_type = $11,
       last_event_id = $12::int8,
       active_away_event_id = CASE WHEN to_timestamp($5::int8) >= ps.last_seen_at THEN $13::int8
                                   ELSE ps.active_away_event_id END,
       extra_json = $14::jsonb,
       updated_at = now()
 WHERE ps.org_num = $1 AND ps.user_id = $2
RETURNING ps.state)sql";

// Runs a database call, leaves the enclosing function with open_db_failure when it fails, and
// otherwise moves the value into decl. The helper variable is named after the line, so two uses in
// one scope cannot share a line. It expands to several statements and therefore needs braces when
// it is the body of an if.
#define OPEN_DB_TRY(decl, ...)                                                                   \
    auto TESSARO_CONCAT(open_db_, __LINE__) = (__VA_ARGS__);                                     \
    if (!TESSARO_CONCAT(open_db_, __LINE__))                                                     \
        return std::unexpected(open_db_failure(TESSARO_CONCAT(open_db_, __LINE__).error()));     \
    decl = std::move(TESSARO_CONCAT(open_db_, __LINE__)).value()

// The counterpart for calls that matter only for their effect: a failure returns in the same way,
// a value is dropped. It too is more than one statement.
#define OPEN_DB_DO(...)                                                                          \
    auto TESSARO_CONCAT(open_db_, __LINE__) = (__VA_ARGS__);                                     \
    if (!TESSARO_CONCAT(open_db_, __LINE__))                                                     \
    return std::unexpected(open_db_failure(TESSARO_CONCAT(open_db_, __LINE__).error()))

// Compares exactly, so the caller trims and lower-cases first. The pointer leads into the constant
// table and stays valid, which is why EventFacts can hold it.
const EventWord* find_event_word(std::string_view type) {
    for (const auto& w : kEventWords)
        if (w.type == type) return &w;
    return nullptr;
}

// Counts code points, not bytes, and cuts only between them, so that the stored text stays valid
// UTF-8 if the input was. With n = 2, three Chinese characters of three bytes each keep 6 of their
// 9 bytes.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        text::next_code_point(s, i);
        ++count;
    }
    return std::string(s.substr(0, i));
}

Json id_or_null(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

// Runs one statement that may fail without failing the event: inside a savepoint, so that its failure
// leaves the transaction usable.
template <class Fn>
bool in_savepoint(db::Executor& tx, std::string_view name, Fn&& fn) {
    // The name is joined into the SQL as it stands and has to be a plain identifier; the callers
    // pass literals. Without a savepoint fn is not run at all, since its failure could not be
    // undone separately.
    if (!tx.exec_script("SAVEPOINT " + std::string(name))) return false;
    bool ok = fn();
    if (ok) (void)tx.exec_script("RELEASE SAVEPOINT " + std::string(name));
    else (void)tx.exec_script("ROLLBACK TO SAVEPOINT " + std::string(name));
    return ok;
}

// Goes through the event's own transaction, so what is queued is kept only if the event commits.
// The result is ignored on purpose of the savepoint: a webhook that cannot be queued does not cost
// the event.
void queue_webhook(db::Executor& tx, std::int32_t org_num, std::string_view event, std::int64_t resource_id,
                   Json payload) {
    in_savepoint(tx, "presence_webhook", [&] {
        return platform_sync::enqueue_open_webhook_event(tx, org_num, event, resource_id, std::move(payload))
            .has_value();
    });
}

// The label of an exempting request: its kind, and its sub type in brackets when that says more.
std::string exempt_reason(std::string_view request_type, std::string_view sub_type) {
    // Whatever is neither trip nor leave gets the third label; kExemptingRequest lets only field
    // through besides those two. A trip with the sub type " 上海 " becomes "已审批出差 (上海)".
    std::string label = request_type == "trip" ? "已审批出差" : request_type == "leave" ? "已审批请假" : "已审批外出";
    std::string sub = text::trimmed(sub_type);
    if (!sub.empty() && sub != label) return label + " (" + sub + ")";
    return label;
}

// What an event did to the segments; the default value says that it touched none. Opening or
// joining sets segment_id alone. Closing sets closed as well, always together with segment_id, and
// the webhook code relies on that when it dereferences the id.
struct AwayOutcome {
    std::optional<std::int64_t> segment_id;
    std::int32_t minutes = 0;
    bool abnormal = false;
    bool closed = false;
};

// One event after checking and trimming, with the employee resolved. work_date is the local date
// of at and has to be derived again if at changes. word must be set before the segment rules run,
// and so must device_name, which is known only after the device lookup.
struct EventFacts {
    std::int32_t org_num = 0;
    std::int32_t user_id = 0;
    std::int64_t at = 0;
    std::string work_date;
    const EventWord* word = nullptr;
    std::string device_name;
    std::string zone;
    std::string external_event_id;
    std::string extra_text;
};

// Leaving joins the open segment or inserts a new one; any other word closes the open segment if
// there is one. Only segments of the event's own work date are considered. A database failure is
// returned and ends the whole event, except in the exemption lookup.
OpenResult<AwayOutcome> apply_away_rules(db::Executor& tx, const EventFacts& e, const ta::AwayPolicy& policy) {
    AwayOutcome out;
    OPEN_DB_TRY(auto open, (tx.query_opt<std::int64_t, std::int64_t>(kOpenSegment, e.org_num, e.user_id, e.work_date)));
    if (e.word->leaving) {
        // With away_start at 10:00 and exit at 10:05 both events share one segment, and it keeps
        // 10:00 as its start.
        if (open) {
            out.segment_id = std::get<0>(*open);
            return out;
        }
        OPEN_DB_TRY(auto id, tx.query_one<std::int64_t>(kInsertSegment, e.org_num, e.user_id, e.work_date, e.at,
                                                       e.device_name, e.external_event_id, e.zone, e.extra_text));
        out.segment_id = id;
        return out;
    }
    // A return with nothing open is ordinary, such as the first on_duty of a day: the event is
    // still stored, just without a segment.
    if (!open) return out;
    auto [segment_id, out_at] = *open;
    // A return dated before the departure, for instance one that was delivered late, leaves the
    // segment open. Equal times pass and give a length of zero.
    if (e.at < out_at) return out;

    std::optional<std::string> exemption;
    if (policy.exempt_approved_field) {
        // A failed lookup is logged and then counts as no exemption, so the segment is still
        // closed and judged by its minutes.
        in_savepoint(tx, "presence_exemption", [&] {
            // The return time is passed before the departure time. The request has to start no
            // later than the return and end no earlier than the departure, so an overlap is
            // enough: a request from 09:00 to 10:00 exempts an absence from 09:50 to 10:30.
            auto found = tx.query_opt<std::string, std::string>(kExemptingRequest, e.org_num, e.user_id, e.at, out_at,
                                                                e.work_date);
            if (!found) {
                std::fprintf(stderr, "Database operation failed: %s\n", found.error().message.c_str());
                return false;
            }
            if (*found) exemption = exempt_reason(std::get<0>(**found), std::get<1>(**found));
            return true;
        });
    }

    std::string status;
    // minutes stays 0 and abnormal stays false for an exempted segment, so no "attendance.away"
    // webhook follows.
    if (exemption) {
        status = "exempted";
    } else {
        std::int64_t net = std::max<std::int64_t>(0, e.at - out_at);
        // A lunch that does not end after it starts is ignored, as is one whose limits cannot be
        // turned into times on the work date.
        if (policy.exclude_lunch_break && policy.lunch_end_minute > policy.lunch_start_minute) {
            auto lunch_start = ta::local_minute_to_epoch(e.work_date, policy.lunch_start_minute);
            auto lunch_end = ta::local_minute_to_epoch(e.work_date, policy.lunch_end_minute);
            if (lunch_start && lunch_end) {
                // Away from 11:50 to 13:10 with lunch from 12:00 to 13:00 overlaps by 60 minutes,
                // which leaves 80 - 60 = 20. Away from 09:00 to 09:30 gives a negative overlap,
                // which must not be subtracted because it would lengthen the absence.
                std::int64_t overlap = std::min(e.at, *lunch_end) - std::max(out_at, *lunch_start);
                if (overlap > 0) net = std::max<std::int64_t>(0, net - overlap);
            }
        }
        // Rounded down: 899 seconds are 14 minutes and stay under a threshold of 15, while 900
        // seconds reach it and are abnormal. With a threshold of zero or less the seconds decide,
        // so 30 seconds are abnormal although minutes is 0.
        out.minutes = static_cast<std::int32_t>(net / 60);
        out.abnormal = policy.threshold_minutes > 0 ? out.minutes >= policy.threshold_minutes : net > 0;
        status = out.abnormal ? "abnormal" : "returned";
    }
    OPEN_DB_DO(tx.exec(kCloseSegment, segment_id, e.org_num, e.at, e.device_name, out.minutes, status, out.abnormal,
                       exemption.value_or("")));
    out.segment_id = segment_id;
    out.closed = true;
    return out;
}

}  // namespace

// Both kinds of API error keep their status and message. Whatever else a Failure holds becomes a
// 500 with a fixed text, so that its details stay out of the answer.
OpenFailure attendance_error(const Failure& failure) {
    if (const auto* e = std::get_if<ApiError>(&failure.value))
        return {e->status, "ATTENDANCE_ERROR", std::string(e->message)};
    if (const auto* e = std::get_if<CodedApiError>(&failure.value))
        return {e->status, "ATTENDANCE_ERROR", std::string(e->message)};
    return {500, "ATTENDANCE_ERROR", std::string(kDbFailureMessage)};
}

// No id, zero or a negative id gives the default scope without a query. Otherwise whole_org is
// false and only the listed departments count, so an empty list would match nobody.
OpenResult<FeedDepartments> feed_departments(const db::DbPool& pool, std::int32_t org_num,
                                             std::optional<std::int32_t> department_id) {
    if (!department_id || *department_id <= 0) return FeedDepartments{};
    auto subtree = ta::expand_department_subtree(pool, {*department_id}, org_num);
    if (!subtree) return std::unexpected(attendance_error(subtree.error()));
    return FeedDepartments{false, std::move(*subtree)};
}

// Handles one event from check to commit. A failure at any step before the commit returns early,
// so none of the event's rows is committed. With apply_away false the event and the state are
// still stored, but the segments are left alone.
OpenResult<Json> ingest_presence_event(const db::DbPool& pool, const OpenPresenceEventItem& item, std::int32_t org_num,
                                       bool apply_away) {
    // What the event says, checked before anything is read or written.
    std::string type = text::to_lower_ascii(text::trim(item.event_type));
    // " Away_Start " is accepted as away_start. From here on the cleaned type is what is stored
    // and announced, not the text that was sent.
    const EventWord* word = find_event_word(type);
    if (!word)
        return std::unexpected(OpenFailure{400, "INVALID_EVENT_TYPE",
                                           "event_type 须为 on_duty / off_duty / present / away_start / away_end / enter / exit"});
    TRY(std::int32_t user_id, resolve_user_ref(pool, org_num,
                                               UserRef{.user_id = item.user_id, .external_id = item.external_id,
                                                       .employee_no = item.employee_no, .card_no = item.card_no,
                                                       .username = item.username}));
    TRY(auto occurred, parse_flexible_timestamp(item.occurred_at));
    TRY(auto extra, validate_extra_json(item.extra_json));

    EventFacts e;
    e.org_num = org_num;
    e.user_id = user_id;
    // An event without a time counts as happening now. The work date follows from the event's time
    // and not from its arrival, so an event delivered a day late still belongs to the day it
    // happened.
    e.at = occurred.value_or(ta::unix_now());
    e.work_date = ta::local_date_text(e.at);
    e.word = word;
    e.zone = text::trimmed(item.zone);
    e.external_event_id = text::trimmed(item.external_event_id);
    e.extra_text = default_extra_json_text(extra);
    std::string device_code = text::trimmed(item.device_code);
    std::string given_device_name = text::trimmed(item.device_name);

    OPEN_DB_TRY(auto tx, pool.begin());
    // Only an external id lets a repeat be recognised; without one, each report is stored as a new
    // event. A repeat returns here, before the segments or the state could be changed a second
    // time.
    if (!e.external_event_id.empty()) {
        OPEN_DB_TRY(auto stored, (tx.query_opt<std::int64_t, std::optional<std::int64_t>>(kFindReplay, org_num,
                                                                                          e.external_event_id)));
        if (stored)
            return Json{{"ok", true},
                        {"idempotent_replay", true},
                        {"event_id", std::get<0>(*stored)},
                        {"user_id", user_id},
                        {"away_event_id", id_or_null(std::get<1>(*stored))}};
    }
    // No row means that this is the employee's first event. Nothing is locked then, and the
    // conflict clause of kCreateState settles a race between two first events.
    OPEN_DB_TRY(auto previous_row, tx.query_opt<std::string>(kLockState, org_num, user_id));
    std::optional<std::string> previous;
    if (previous_row) previous = *previous_row;

    std::optional<std::int64_t> device_id;
    if (!device_code.empty()) {
        // A code that matches no device is not an error: the event keeps the code and has no
        // device_id.
        OPEN_DB_TRY(auto device, (tx.query_opt<std::int64_t, std::string>(kFindDevice, org_num, device_code)));
        if (device) device_id = std::get<0>(*device);
        // The name sent with the event wins, then the registered name, then the code itself.
        e.device_name = !given_device_name.empty() ? given_device_name
                        : device               ? std::get<1>(*device)
                                               : device_code;
    } else {
        e.device_name = !given_device_name.empty() ? given_device_name : std::string(kUnnamedDevice);
    }

    // The policy is loaded even if apply_away is false, so a failure to load it ends the event in
    // either case.
    auto policy = ta::load_away_policy(tx, org_num);
    if (!policy) return std::unexpected(attendance_error(policy.error()));

    AwayOutcome away;
    if (apply_away && policy->enabled) {
        TRY(away, apply_away_rules(tx, e, *policy));
    }

    std::optional<double> confidence = item.confidence;
    // Placed between the two other writes because it stores the segment id that the rules
    // returned, while the state row stores the id of this event.
    OPEN_DB_TRY(auto event_row,
                tx.query_one<std::int64_t>(kInsertEvent, org_num, user_id, e.work_date, type, e.at, device_id,
                                           device_code, e.device_name, e.zone, text::trimmed(item.verify_mode),
                                           confidence, first_chars(text::trim(item.snapshot_url), kMaxSnapshotUrlChars),
                                           e.external_event_id, away.segment_id, text::trimmed(item.note),
                                           e.extra_text));
    std::int64_t event_id = event_row;

    // A closing event has a segment id too, but must pass none here, so that the state row lets go
    // of the segment that has just ended.
    std::optional<std::int64_t> active_away = word->state == "away" ? away.segment_id : std::nullopt;
    std::string verify_mode = text::trimmed(item.verify_mode);
    std::optional<std::string> stored_state;
    if (!previous) {
        OPEN_DB_TRY(auto created, tx.query_opt<std::string>(kCreateState, org_num, user_id, word->state, e.work_date,
                                                            e.at, e.zone, device_code, e.device_name, verify_mode,
                                                            confidence, type, event_id, active_away, e.extra_text));
        if (created) {
            stored_state = *created;
        } else {
            // Another event of the employee created the row meanwhile; it is committed now.
            OPEN_DB_TRY(auto row, tx.query_opt<std::string>(kLockState, org_num, user_id));
            // Without this second read the comparison below would find no earlier state and
            // announce a change from "unknown".
            if (row) previous = *row;
        }
    }
    // The state returned by the update can differ from the event's own. If the row was last seen
    // at 10:00 as on_duty, an exit of 09:30 that arrives late leaves on_duty in place.
    if (!stored_state) {
        OPEN_DB_TRY(auto moved, tx.query_one<std::string>(kMoveState, org_num, user_id, word->state, e.work_date, e.at,
                                                          e.zone, device_code, e.device_name, verify_mode, confidence,
                                                          type, event_id, active_away, e.extra_text));
        stored_state = moved;
    }

    // Only a real change is announced: an event older than the newest one seen moves nothing.
    if (!previous || *previous != *stored_state) {
        queue_webhook(tx, org_num, "attendance.presence.changed", event_id,
                      Json{{"event_id", event_id},
                           {"user_id", user_id},
                           {"previous_state", previous.value_or("unknown")},
                           {"state", *stored_state},
                           {"event_type", type},
                           {"zone", e.zone},
                           {"device_code", device_code},
                           {"work_date", e.work_date},
                           {"occurred_at", e.at}});
    }
    // Sent by the event that closes the segment; events that open or join one have closed at
    // false.
    if (away.closed && away.abnormal) {
        queue_webhook(tx, org_num, "attendance.away", *away.segment_id,
                      Json{{"away_event_id", *away.segment_id},
                           {"user_id", user_id},
                           {"work_date", e.work_date},
                           {"duration_minutes", away.minutes},
                           {"zone", e.zone},
                           {"source_type", "presence_api"}});
    }
    // Event, segment and state become visible together here, and the lock on the employee's state
    // row is released.
    OPEN_DB_DO(tx.commit());

    // A terminal that reports is online; this bookkeeping never fails the event.
    if (device_id) (void)pool.exec(kMarkDeviceOnline, *device_id, org_num);

    // state is what this event says, which for a late event is not the stored state. Minutes and
    // the abnormal mark are given only for a segment that this event closed.
    return Json{{"ok", true},
                {"idempotent_replay", false},
                {"event_id", event_id},
                {"user_id", user_id},
                {"work_date", e.work_date},
                {"event_type", type},
                {"state", word->state},
                {"away_event_id", id_or_null(away.segment_id)},
                {"away_duration_minutes", away.closed ? away.minutes : 0},
                {"away_abnormal", away.closed && away.abnormal}};
}

// Packs separate arguments into an OpenPresenceEventItem, so that these events pass the same
// checks, replay test and transaction as those of the batch.
OpenResult<Json> ingest_legacy_presence_event(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                                              std::string_view event_type, std::int64_t occurred_at,
                                              std::string_view device_code, std::string_view device_name,
                                              std::string_view zone, std::string_view snapshot_url,
                                              std::string_view external_event_id, std::optional<float> confidence,
                                              const Json& extra_json, bool apply_away) {
    OpenPresenceEventItem item;
    item.user_id = user_id;
    item.event_type = std::string(event_type);
    item.occurred_at = Json(occurred_at);
    item.device_code = std::string(device_code);
    item.device_name = std::string(device_name);
    item.zone = std::string(zone);
    item.snapshot_url = std::string(snapshot_url);
    item.external_event_id = std::string(external_event_id);
    // The parameters carry no verify mode, so each event that comes this way is stored with this
    // one.
    item.verify_mode = "face";
    if (confidence) item.confidence = *confidence;
    // A JSON null leaves the item's own default in place.
    if (!extra_json.is_null()) item.extra_json = extra_json;
    return ingest_presence_event(pool, item, org_num, apply_away);
}

// Every item runs in its own transaction: a failing one neither undoes those before it nor stops
// those after it. The status is 200 even when all items fail, so a caller has to read ok, failed
// and the results, which keep the order of the input.
OpenResult<OpenAnswer> ingest_presence_events_body(const OpenCall& call, OpenPresenceIngestPayload payload) {
    // Refused as a whole before any item is stored. The message spells out the limits, so it has
    // to change together with kMaxPresenceEvents.
    if (payload.items.empty() || payload.items.size() > kMaxPresenceEvents)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "单次上报在岗/离岗事件须为 1–500 条"});
    const db::DbPool& pool = call.key.pool;
    Json results = Json::array();
    std::int64_t succeeded = 0, failed = 0;
    for (std::size_t i = 0; i < payload.items.size(); ++i) {
        const auto& item = payload.items[i];
        auto outcome = ingest_presence_event(pool, item, call.key.org_num, true);
        Json result{{"index", i}, {"external_event_id", item.external_event_id}};
        if (outcome) {
            ++succeeded;
            result["ok"] = true;
            // A key that the outcome lacks becomes null, so successful results share one shape: a
            // replay, for example, carries no state.
            for (const char* key : {"event_id", "user_id", "state", "away_event_id", "idempotent_replay"}) {
                auto it = outcome->find(key);
                result[key] = it == outcome->end() ? Json(nullptr) : *it;
            }
        } else {
            ++failed;
            result["ok"] = false;
            result["code"] = outcome.error().code;
            result["error"] = outcome.error().message;
        }
        results.push_back(std::move(result));
    }
    // One call for the whole batch, made even when nothing succeeded; the count includes replays.
    records::write_audit(pool, call.key.org_num, call.key.identity.user_id, "ta.presence.event", succeeded);
    return OpenAnswer{200, Json{{"ok", failed == 0}, {"succeeded", succeeded}, {"failed", failed}, {"results", std::move(results)}}};
}

}  // namespace tessaro::open_api::presence
