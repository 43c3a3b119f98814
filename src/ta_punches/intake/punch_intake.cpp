/*
 * Turns a NewPunch into a stored row with its recomputed day, or answers with an earlier punch.
 * record_punch owns the transaction; record_punch_in does the work inside it. Control passes from
 * the work date to the employee-day lock, the optional admission rule, the facts and their checks,
 * and only then to the insert. The insert yields the id that the receipt and seal need, and the
 * recompute yields the day that the display needs, so the completing update comes after both. The
 * lock covers one employee's day, so equal event ids under different locks are settled by the
 * insert's conflict clause.
 */
#include "ta_punches/intake/punch_intake.hpp"

#include "core/db/locks.hpp"
#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/punch_display.hpp"
#include "ta_punches/intake/punch_checks.hpp"
#include "ta_punches/intake/punch_side_effects.hpp"
#include "ta_punches/intake/punch_work_date.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_punches/signback/signback_seal.hpp"

namespace tessaro::ta {

namespace {

// A second arrival of the same outside event id (within the organisation) stores nothing; the insert
// that meets it answers no id.
constexpr std::string_view kInsertPunch = R"sql(
INSERT INTO attendance_native.punches
    (org_num, user_id, work_date, punched_at, punch_type, source_type, device_id, device_name, verify_mode,
     confidence, temperature, location_text, snapshot_url, external_event_id, user_signback_status, note, extra_json)
VALUES ($1::int4, $2::int4, $3, to_timestamp($4::float8), $5, $6, $7::int8, $8, $9, $10::real, $11::real, $12, $13,
        $14, $15, $16, $17::jsonb)
ON CONFLICT (org_num, external_event_id) WHERE external_event_id <> '' DO NOTHING
RETURNING id
)sql";

// Repeats the condition of the partial index on event ids, so that a plan kept for any id uses it.
constexpr std::string_view kSelectByEventId = R"sql(
SELECT id, user_id, receipt_no, device_signback_payload::text
FROM attendance_native.punches WHERE org_num = $1::int4 AND external_event_id = $2 AND external_event_id <> ''
)sql";

// Completes the row in a second step because the receipt is made from the id the insert returns.
// With $5 false the three user sign-back columns keep their values and $7 is ignored.
constexpr std::string_view kCompletePunch = R"sql(
UPDATE attendance_native.punches
SET receipt_no = $2, device_signback_status = $3, device_signback_payload = $4::jsonb,
    user_signback_by = CASE WHEN $5::bool THEN $6::int4 ELSE user_signback_by END,
    user_signback_at = CASE WHEN $5::bool THEN now() ELSE user_signback_at END,
    signback_seal = CASE WHEN $5::bool THEN $7 ELSE signback_seal END
WHERE id = $1::int8
)sql";

// An outside event id names one punch of one employee; another employee's event is never answered.
constexpr ApiError kEventOfAnotherEmployee{409, "该外部事件 ID 已用于其他员工的打卡"};

constexpr std::size_t kMaxSnapshotChars = 2000;

// Counts code points rather than bytes, so the cut cannot split a character: the first 2 of "é1x"
// take 3 bytes in UTF-8. A shorter text comes back whole.
std::string first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < s.size(); ++n) text::next_code_point(s, i);
    return std::string(s.substr(0, i));
}

// The work date is the one decided for the arriving punch, since StoredPunch carries none; id,
// receipt and display are the earlier punch's.
PunchOutcome earlier_punch_outcome(PunchDisposition disposition, const StoredPunch& stored,
                                   std::string_view work_date) {
    PunchOutcome o;
    o.disposition = disposition;
    o.punch_id = stored.id;
    o.receipt_no = stored.receipt_no;
    o.work_date = std::string(work_date);
    o.earlier_display = stored.signback;
    return o;
}

Result<PunchOutcome> replay_outcome(const StoredPunch& stored, std::int32_t user_id, std::string_view work_date) {
    if (stored.user_id != user_id) return std::unexpected(kEventOfAnotherEmployee);
    return earlier_punch_outcome(PunchDisposition::replayed_event, stored, work_date);
}

// The punch that won the outside event id while this one waited for it.
Result<PunchOutcome> answer_event_taken(db::Executor& tx, const NewPunch& p, std::string_view event_id,
                                        std::string_view work_date) {
    TRY(auto row, (tx.query_opt<std::int64_t, std::int32_t, std::string, std::string>(kSelectByEventId, p.org_num,
                                                                                     event_id)));
    // The insert met a row with this event id, so finding none now is answered as a database
    // failure rather than as a stored punch.
    if (!row) return std::unexpected(ApiError{500, kDbFailureMessage});
    auto& [id, user_id, receipt, payload] = *row;
    Json signback = Json::parse(payload, nullptr, false);
    if (signback.is_discarded()) signback = Json::object();
    // Type and moment are left blank because the replay answer does not use them.
    return replay_outcome(StoredPunch{id, user_id, "", 0, receipt, std::move(signback)}, p.user_id, work_date);
}

// An undirected punch goes by what is already stored for the day, not by clock times: the first
// becomes "in" and later ones "out".
std::string direction_of(std::string_view given, bool day_has_punch) {
    if (given == "in" || given == "out" || given == "field") return std::string(given);
    return day_has_punch ? "out" : "in";
}

}  // namespace

Result<PunchOutcome> record_punch(const db::DbPool& pool, const NewPunch& punch, std::string_view snapshot_url,
                                  const std::optional<Json>& extra_json, const PunchAdmission& admit) {
    TRY(db::Tx tx, pool.begin());
    TRY(PunchOutcome outcome, record_punch_in(tx, punch, snapshot_url, extra_json, admit));
    // Any failure above returns before the commit, and a failed commit replaces the outcome, so a
    // caller holding an outcome knows the transaction went through.
    TRY_DO(tx.commit());
    return outcome;
}

Result<PunchOutcome> record_punch_in(db::Executor& tx, const NewPunch& punch, std::string_view snapshot_url,
                                     const std::optional<Json>& extra_json, const PunchAdmission& admit) {
    // Fixed once, so that the work date, the repeat window, the stored moment and the seal share
    // the same second.
    const std::int64_t t = punch.punched_at.value_or(unix_now());
    const std::string event_id = text::trimmed(punch.external_event_id);
    const Json extra = extra_json && extra_json->is_object() ? *extra_json : Json::object();

    // Comes first because the work date is part of the lock's key.
    TRY(PunchDay day, decide_punch_work_date(tx, punch.org_num, punch.user_id, t, punch.punch_type));
    // The employee-day lock (when the work date did not take it already) and the facts read under
    // it, in one round trip: the server takes the lock before it runs the read. A caller's rule runs
    // under the lock before anything of the punch is read, so the read then follows it.
    std::vector<db::Statement> lock_and_read;
    if (!day.locked)
        lock_and_read.push_back(db::advisory_lock_statement(
            db::LockScope::employee_day(punch.org_num, punch.user_id, day.work_date)));
    if (!admit) lock_and_read.push_back(punch_facts_statement(punch, day.work_date, t, event_id));
    std::vector<db::DbResult<db::Rows>> read;
    // Nothing is left to send when the work date step already holds the lock and an admission rule
    // defers the read.
    if (!lock_and_read.empty()) read = tx.run_together(lock_and_read);
    if (!day.locked) {
        TRY_DO(db::advisory_lock_taken(read.front()));
    }
    if (admit) {
        TRY_DO(admit(tx));
    }
    // Without a rule the facts are the last result in either case: the second of two when the lock
    // was sent along, else the only one.
    TRY(PunchFacts facts, admit ? load_punch_facts(tx, punch, day.work_date, t, event_id) : punch_facts_of(read.back()));
    TRY(std::optional<TerminalDisplay> terminal, check_punch(facts, punch));
    // The checks have already run, so a replay for an account disabled in the meantime is refused,
    // not answered with the earlier punch.
    if (facts.replay) return replay_outcome(*facts.replay, punch.user_id, day.work_date);
    if (is_repeated_capture(facts, punch, t))
        return earlier_punch_outcome(PunchDisposition::repeated_capture, *facts.last_capture, day.work_date);

    // day_has_punch was read before the insert, so the punch does not count itself.
    const std::string direction = direction_of(punch.punch_type, facts.day_has_punch);
    TRY(auto inserted,
        tx.query_opt<std::int64_t>(kInsertPunch, punch.org_num, punch.user_id, day.work_date, t, direction,
                                   punch.source_type, punch.device_id, punch.device_name, punch.verify_mode,
                                   punch.confidence, punch.temperature, punch.location_text,
                                   first_chars(text::trim(snapshot_url), kMaxSnapshotChars), event_id,
                                   punch.auto_confirm_user_signback ? "confirmed" : "pending", punch.note, extra));
    // No id means another punch took the event id after the facts were read. An empty event id
    // lies outside the conflict condition and cannot lead here.
    if (!inserted) return answer_event_taken(tx, punch, event_id, day.work_date);
    const std::int64_t punch_id = *inserted;

    const std::string receipt = receipt_number(day.work_date, punch_id);
    // Runs after the insert in the same transaction, so the new punch is part of the day it
    // computes.
    TRY(DayOutcome daily, recompute_attendance_day_locked(tx, punch.org_num, punch.user_id, day.work_date));
    PunchDisplayResult display = build_punch_display(receipt, daily, direction, facts.display_name, terminal, t);
    std::string seal;
    if (punch.auto_confirm_user_signback)
        seal = compute_signback_seal(punch.org_num, "punch", punch_id, punch.user_id, "confirmed", t);
    // The punch's completion and the savepoint of the side effects, in one round trip.
    const db::Statement completion[] = {
        db::statement(kCompletePunch, punch_id, receipt, display.device_signback_status,
                      punch_display_json(display.display), punch.auto_confirm_user_signback, punch.user_id, seal),
        side_effects_savepoint()};
    auto completed = tx.run_together(completion);
    // Each result is checked on its own, and the savepoint must stand before
    // apply_punch_side_effects runs.
    TRY_DO(db::Executor::affected_of(completed[0]));
    TRY_DO(completed[1]);

    StoredPunchFacts stored{punch_id,          receipt,           day.work_date,
                            direction,         t,                 facts.display_name,
                            facts.employee_no, display.display.attendance_status};
    TRY_DO(apply_punch_side_effects(tx, punch, stored, extra));

    PunchOutcome outcome;
    outcome.punch_id = punch_id;
    outcome.receipt_no = receipt;
    outcome.work_date = day.work_date;
    outcome.punch_type = direction;
    outcome.employee = PunchEmployee{punch.user_id, facts.display_name, facts.employee_no, facts.department};
    // Moved only now, because the display, the update and the side effects above still read the
    // day or the display.
    outcome.day = std::move(daily);
    outcome.display = std::move(display.display);
    return outcome;
}

}  // namespace tessaro::ta
