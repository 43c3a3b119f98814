#include "ta_punches/intake/punch_side_effects.hpp"

#include "platform_sync/open_webhooks.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSavepoint = "SAVEPOINT punch_side_effects";
constexpr std::string_view kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT punch_side_effects";

// The terminal's counter and the employee's presence in one statement. On an existing presence row
// the newest punch wins: state, date and (on a change of state) its start move only for a punch at or
// after the last one seen; names move only when given; the confidence only when given.
constexpr std::string_view kTerminalAndPresence = R"sql(
WITH terminal AS (
    UPDATE attendance_native.devices
    SET total_punches = total_punches + 1, status = 'online', last_heartbeat_at = now(), last_sync_at = now()
    WHERE $12::int8 IS NOT NULL AND id = $12::int8 AND org_num = $1::int4
    RETURNING 1
)
INSERT INTO attendance_native.presence_states AS ps
    (org_num, user_id, state, work_date, state_since, last_seen_at, zone, device_name, verify_mode, confidence,
     last_event_type, extra_json, updated_at)
VALUES ($1::int4, $2::int4, $3, $4, to_timestamp($5::float8), to_timestamp($5::float8), $6, $7, $8, $9::real, $10,
        $11::jsonb, now())
ON CONFLICT (org_num, user_id) DO UPDATE SET
    state = CASE WHEN EXCLUDED.last_seen_at >= ps.last_seen_at THEN EXCLUDED.state ELSE ps.state END,
    work_date = CASE WHEN EXCLUDED.last_seen_at >= ps.last_seen_at THEN EXCLUDED.work_date ELSE ps.work_date END,
    state_since = CASE WHEN EXCLUDED.last_seen_at >= ps.last_seen_at AND EXCLUDED.state <> ps.state
                       THEN EXCLUDED.state_since ELSE ps.state_since END,
    last_seen_at = GREATEST(ps.last_seen_at, EXCLUDED.last_seen_at),
    zone = CASE WHEN EXCLUDED.zone <> '' THEN EXCLUDED.zone ELSE ps.zone END,
    device_name = CASE WHEN EXCLUDED.device_name <> '' THEN EXCLUDED.device_name ELSE ps.device_name END,
    verify_mode = EXCLUDED.verify_mode,
    confidence = COALESCE(EXCLUDED.confidence, ps.confidence),
    last_event_type = EXCLUDED.last_event_type,
    updated_at = now()
)sql";

// The terminal's row is locked by its counter until the commit, which serialises the punches of one
// terminal from there on: its update comes last.
db::DbResult<void> run_side_effects(db::Executor& tx, const NewPunch& p, const StoredPunchFacts& s,
                                    const Json& extra_json) {
    Json payload{{"punch_id", s.punch_id},         {"receipt_no", s.receipt_no},
                 {"user_id", p.user_id},           {"user_name", s.user_name},
                 {"employee_no", s.employee_no},   {"work_date", s.work_date},
                 {"punch_type", s.direction},      {"source_type", p.source_type},
                 {"attendance_status", s.attendance_status}};
    auto queued = platform_sync::enqueue_open_webhook_event(tx, p.org_num, "attendance.punch", s.punch_id,
                                                            std::move(payload));
    if (!queued) return queued;
    bool out = s.direction == "out";
    auto done = tx.exec(kTerminalAndPresence, p.org_num, p.user_id, out ? "away" : "on_duty", s.work_date,
                        s.punched_at, p.location_text, p.device_name, p.verify_mode, p.confidence,
                        out ? "exit" : "enter", extra_json, p.device_id);
    if (!done) return std::unexpected(std::move(done).error());
    return {};
}

}  // namespace

db::Statement side_effects_savepoint() { return db::statement(kSavepoint); }

db::DbResult<void> apply_punch_side_effects(db::Executor& tx, const NewPunch& punch, const StoredPunchFacts& stored,
                                            const Json& extra_json) {
    if (run_side_effects(tx, punch, stored, extra_json)) return {};
    return tx.exec_script(kRollbackToSavepoint);
}

}  // namespace tessaro::ta
