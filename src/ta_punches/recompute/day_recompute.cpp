/*
 * Rebuilds one employee-day in a fixed sequence: read the month lock and the stored record, load
 * the rule, away policy, punches and approved requests, evaluate them, decide what may be written,
 * then write the record, a history row if a review is superseded, and the away segments. The
 * pooled entry point opens the transaction, takes the employee-day lock, runs the locked variant
 * and commits. A caller of the locked variant takes the lock first and commits itself. In a locked
 * month the outcome is copied from the stored record; otherwise it is put together from the new
 * evaluation and the write decision.
 */
#include "ta_punches/recompute/day_recompute.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db/locks.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/away/away_segment_store.hpp"
#include "ta_punches/engine/evaluate.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/recompute_decision.hpp"
#include "ta_punches/recompute/approved_requests.hpp"
#include "ta_punches/rules/rule_resolution.hpp"

namespace tessaro::ta {

namespace {

// The month lock and the stored record in one read; under the employee-day lock neither the record
// nor anything it is judged on by this recompute can change before the write.
constexpr std::string_view kSelectLockAndRecord = R"sql(
SELECT EXISTS (SELECT 1 FROM attendance_native.period_locks WHERE org_num = $1::int4 AND year_month = $4::text),
       dr.id, dr.status, dr.punch_count, dr.work_minutes, dr.late_minutes, dr.early_leave_minutes,
       dr.overtime_minutes, floor(extract(epoch FROM dr.first_in_at))::int8,
       floor(extract(epoch FROM dr.last_out_at))::int8, dr.signback_status, dr.result_version, dr.away_count,
       dr.away_minutes, dr.manual_override, dr.manual_status, dr.evidence_json::text
FROM (SELECT 1) AS one
LEFT JOIN attendance_native.daily_records dr
       ON dr.org_num = $1::int4 AND dr.user_id = $2::int4 AND dr.work_date = $3::text
)sql";

// Punches with the same punched_at are ordered by id, so the same stored punches reach the
// evaluation in the same order on each run.
constexpr std::string_view kSelectDayPunches = R"sql(
SELECT id, extract(epoch FROM punched_at)::int8, punch_type, source_type, device_id, device_name, snapshot_url,
       confidence
FROM attendance_native.punches
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date = $3::text
ORDER BY punched_at, id
)sql";

// The sign-back columns change only when a changed result resets a confirmed sign-back.
constexpr std::string_view kUpsertDayRecord = R"sql(
INSERT INTO attendance_native.daily_records AS dr
    (org_num, user_id, work_date, shift_id, shift_name, first_in_at, last_out_at, first_in_source, last_out_source,
     punch_count, work_minutes, late_minutes, early_leave_minutes, overtime_minutes, status, result_version,
     away_count, away_minutes, away_abnormal_count, away_abnormal, presence_state, settlement_state, rule_source,
     evidence_json, manual_override, manual_status, recomputed_at)
VALUES ($1::int4, $2::int4, $3::text, $4::int8, $5, to_timestamp($6::float8), to_timestamp($7::float8), $8, $9,
        $10::int4, $11::int4, $12::int4, $13::int4, $14::int4, $15, $16::int4, $17::int4, $18::int4, $19::int4,
        $20::bool, $21, $22, $23, $24::jsonb, $25::bool, $26, now())
ON CONFLICT (org_num, user_id, work_date) DO UPDATE SET
    shift_id = EXCLUDED.shift_id,
    shift_name = EXCLUDED.shift_name,
    first_in_at = EXCLUDED.first_in_at,
    last_out_at = EXCLUDED.last_out_at,
    first_in_source = EXCLUDED.first_in_source,
    last_out_source = EXCLUDED.last_out_source,
    punch_count = EXCLUDED.punch_count,
    work_minutes = EXCLUDED.work_minutes,
    late_minutes = EXCLUDED.late_minutes,
    early_leave_minutes = EXCLUDED.early_leave_minutes,
    overtime_minutes = EXCLUDED.overtime_minutes,
    status = EXCLUDED.status,
    result_version = EXCLUDED.result_version,
    away_count = EXCLUDED.away_count,
    away_minutes = EXCLUDED.away_minutes,
    away_abnormal_count = EXCLUDED.away_abnormal_count,
    away_abnormal = EXCLUDED.away_abnormal,
    presence_state = EXCLUDED.presence_state,
    settlement_state = EXCLUDED.settlement_state,
    rule_source = EXCLUDED.rule_source,
    evidence_json = EXCLUDED.evidence_json,
    manual_override = EXCLUDED.manual_override,
    manual_status = EXCLUDED.manual_status,
    recomputed_at = now(),
    signback_status = CASE WHEN $27::bool THEN 'pending' ELSE dr.signback_status END,
    signback_seal = CASE WHEN $27::bool THEN '' ELSE dr.signback_seal END,
    signed_version = CASE WHEN $27::bool THEN 0 ELSE dr.signed_version END,
    signback_invalidated_at = CASE WHEN $27::bool THEN now() ELSE dr.signback_invalidated_at END,
    signback_note = CASE WHEN $27::bool THEN $28::text ELSE dr.signback_note END
RETURNING id
)sql";

// Written as actor 0 under a system name, which sets it apart from a reviewer's own entry. $6 is
// the status that was superseded and $7 the newly evaluated one; result_version and the snapshot
// are those just stored in the day record.
constexpr std::string_view kInsertReopenedReview = R"sql(
INSERT INTO attendance_native.daily_review_history
    (org_num, daily_id, user_id, work_date, result_version, actor_id, actor_name, action, from_status, to_status,
     note, locked_correction, engine_snapshot)
VALUES ($1::int4, $2::int8, $3::int4, $4::text, $5::int4, 0, '系统重算引擎', 'recompute_after_review', $6, $7,
        '底层打卡或假勤事实发生变更，原人工复核结论已留档并进入待重新复核状态', false, $8::jsonb)
)sql";

using OptInt = std::optional<std::int32_t>;
using OptLong = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;
using LockAndRecordRow = std::tuple<bool, OptLong, OptText, OptInt, OptInt, OptInt, OptInt, OptInt, OptLong, OptLong,
                                    OptText, OptInt, OptInt, OptInt, std::optional<bool>, OptText, OptText>;

// The select joins the record to a one-row source, so it yields a row even when the employee has
// no record for the day; the record's columns are then null. That is why the columns after the
// lock flag are optional. The lock flag is not used here, the caller reads it from the row itself.
std::optional<StoredDayRecord> stored_record_of(const LockAndRecordRow& row) {
    const auto& [locked, id, status, punches, work, late, early, overtime, first_in, last_out, signback, version,
                 away_count, away_minutes, manual, manual_status, evidence] = row;
    // A null id is the sign that no record exists. The defaults below therefore fill in null
    // columns of an existing record and do not invent a record.
    if (!id) return std::nullopt;
    StoredDayRecord s;
    s.id = *id;
    s.status = status.value_or("");
    s.punch_count = punches.value_or(0);
    s.work_minutes = work.value_or(0);
    s.late_minutes = late.value_or(0);
    s.early_leave_minutes = early.value_or(0);
    s.overtime_minutes = overtime.value_or(0);
    s.first_in_at = first_in;
    s.last_out_at = last_out;
    s.signback_status = signback.value_or("");
    // A record without a version counts as version 1, not 0, unlike the counts and minutes around
    // it.
    s.result_version = version.value_or(1);
    s.away_count = away_count.value_or(0);
    s.away_minutes = away_minutes.value_or(0);
    s.manual_override = manual.value_or(false);
    s.manual_status = manual_status.value_or("");
    // With exceptions switched off, unreadable text gives a discarded value instead of a throw.
    // That value, like an array or a JSON null, is not an object and becomes an empty object, so
    // later code can look up keys without checking the type.
    Json parsed = Json::parse(evidence.value_or("{}"), nullptr, false);
    s.evidence = parsed.is_object() ? std::move(parsed) : Json::object();
    return s;
}

// Reports what is stored without evaluating anything. Without a record the status is
// "locked_empty" and the figures keep the defaults of DayOutcome. With one, only the status,
// version, minutes and away figures are carried over.
DayOutcome locked_outcome(std::string_view work_date, const std::optional<StoredDayRecord>& s) {
    DayOutcome d;
    d.work_date = std::string(work_date);
    d.locked = true;
    d.status = s ? s->status : std::string("locked_empty");
    if (!s) return d;
    d.result_version = s->result_version;
    d.work_minutes = s->work_minutes;
    d.late_minutes = s->late_minutes;
    d.early_leave_minutes = s->early_leave_minutes;
    d.overtime_minutes = s->overtime_minutes;
    d.away_count = s->away_count;
    d.away_minutes = s->away_minutes;
    return d;
}

// Joins three sources: the shift name comes from the rule, the measured figures from the
// evaluation, and the status, version, settlement state and manual flag from the write decision.
// The status must come from w, because that is what the record stores; r.status is only the
// engine's own verdict and can differ from it.
DayOutcome written_outcome(std::string_view work_date, const AttendanceRule& rule, const DailyResult& r,
                           const DayWrite& w) {
    DayOutcome d;
    d.work_date = std::string(work_date);
    d.status = w.status;
    d.shift_name = rule.shift_name;
    d.result_version = w.result_version;
    d.work_minutes = r.work_minutes;
    d.late_minutes = r.late_minutes;
    d.early_leave_minutes = r.early_leave_minutes;
    d.overtime_minutes = r.overtime_minutes;
    d.away_count = r.away_count;
    d.away_minutes = r.away_minutes;
    d.manual_override = w.manual_override;
    d.presence_state = std::string(r.presence_state);
    d.settlement_state = w.settlement_state;
    d.signback_invalidated = w.reset_signback;
    d.punch_count = r.punch_count;
    d.away_abnormal = r.away_abnormal;
    return d;
}

// A day without punches gives an empty vector, not a failure, and is still evaluated. The strings
// are moved out of the rows, which are not used again; device_id and confidence stay optional
// because they may be null.
Result<std::vector<EnginePunch>> load_day_punches(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                                  std::string_view work_date) {
    TRY(auto rows, (tx.query<std::int64_t, std::int64_t, std::string, std::string, OptLong, std::string, std::string,
                             std::optional<float>>(kSelectDayPunches, org_num, user_id, work_date)));
    std::vector<EnginePunch> punches;
    punches.reserve(rows.size());
    for (auto& [id, ts, type, source, device_id, device_name, snapshot, confidence] : rows)
        punches.push_back(EnginePunch{id, ts, std::move(type), std::move(source), device_id, std::move(device_name),
                                      std::move(snapshot), confidence});
    return punches;
}

}  // namespace

// Pass the same organisation, employee and date that go to recompute_attendance_day_locked
// afterwards; otherwise that recompute runs under the lock of a different day.
Result<void> lock_employee_day(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                               std::string_view work_date) {
    return db::acquire_advisory_lock(tx, db::LockScope::employee_day(org_num, user_id, std::string(work_date)));
}

// Neither takes the lock nor commits. The reads and writes go through tx, so the caller can
// combine the recompute with its own changes and have both succeed or fail together.
Result<DayOutcome> recompute_attendance_day_locked(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                             std::string_view work_date) {
    // The first seven characters of the date are the month key: "2024-05-17" gives "2024-05",
    // which is compared with year_month in period_locks.
    std::string_view month = work_date.substr(0, 7);
    TRY(auto head, (tx.query_one<bool, OptLong, OptText, OptInt, OptInt, OptInt, OptInt, OptInt, OptLong, OptLong,
                                 OptText, OptInt, OptInt, OptInt, std::optional<bool>, OptText, OptText>(
                       kSelectLockAndRecord, org_num, user_id, work_date, month)));
    std::optional<StoredDayRecord> stored = stored_record_of(head);
    // Checked before any loader runs, so a locked month costs one query. It is a successful
    // outcome with locked set, not an error, and callers have to look at that flag.
    if (std::get<0>(head)) return locked_outcome(work_date, stored);

    // The four inputs are loaded before the first write, so a failing loader ends the recompute
    // with the record untouched.
    TRY(AttendanceRule rule, resolve_attendance_rule(tx, org_num, user_id, work_date));
    TRY(AwayPolicy policy, load_away_policy(tx, org_num));
    TRY(auto punches, load_day_punches(tx, org_num, user_id, work_date));
    TRY(ApprovedRequestsOfDay requests, load_approved_requests_for_day(tx, org_num, user_id, work_date));

    // The clock is read once, and the local date is derived from that same instant. Two readings
    // around midnight could pair one day's date with an instant of the next.
    std::int64_t now = unix_now();
    DailyResult r = evaluate_attendance_day(rule, policy, work_date, local_date_text(now), now, punches,
                                            requests.excuses, requests.approved_overtime_minutes);
    // The new result is set against the stored record here. The decision carries the status and
    // version to store, the manual override, whether the sign-back is reset, and the status of a
    // review that no longer stands.
    DayWrite w = decide_day_write(stored, r);
    // Built after the decision because it takes w as input. The same evidence goes into the day
    // record and, for a reopened review, into the history snapshot.
    Json evidence = stored_day_evidence(r, w, stored);

    // The arguments are bound by position, $1 to $28, so a new column means changing the SQL and
    // this list together. The last two, the sign-back reset and its note, act only when a row
    // already exists; an insert does not name the sign-back columns and leaves them to the table's
    // defaults. The id is returned for an insert as well as an update, which the history row needs
    // on either path.
    TRY(std::int64_t daily_id,
        tx.query_one<std::int64_t>(kUpsertDayRecord, org_num, user_id, work_date, rule.shift_id, rule.shift_name,
                                   r.first_in, r.last_out, r.first_in_source, r.last_out_source, r.punch_count,
                                   r.work_minutes, r.late_minutes, r.early_leave_minutes, r.overtime_minutes, w.status,
                                   w.result_version, r.away_count, r.away_minutes, r.away_abnormal_count,
                                   r.away_abnormal, r.presence_state, w.settlement_state, rule.rule_source, evidence,
                                   w.manual_override, w.manual_status, w.reset_signback, w.reset_note));
    // Comes after the upsert because the history row refers to the record by daily_id. If this
    // insert fails, the error is returned and the caller must not commit the changed record.
    if (w.superseded_status) {
        TRY_DO(tx.exec(kInsertReopenedReview, org_num, daily_id, user_id, work_date, w.result_version,
                       *w.superseded_status, r.status, evidence));
    }
    // Called on each unlocked recompute, also when the evaluation found no segments, and in the
    // same transaction, so that the segments and the away totals in the record are committed
    // together.
    TRY_DO(store_away_segments(tx, org_num, user_id, work_date, r.away_segments, policy.enabled));
    return written_outcome(work_date, rule, r, w);
}

// The lock is taken before the first read. If it came later, the decision could rest on a record
// that another recompute of the same day has replaced in the meantime.
Result<DayOutcome> recompute_attendance_day(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                                      std::string_view work_date) {
    TRY(db::Tx tx, pool.begin());
    TRY_DO(lock_employee_day(tx, org_num, user_id, work_date));
    TRY(DayOutcome outcome, recompute_attendance_day_locked(tx, org_num, user_id, work_date));
    // The outcome is handed out only once the commit has succeeded. A failure in any earlier step
    // returns before this point, and a locked month commits a transaction that wrote nothing.
    TRY_DO(tx.commit());
    return outcome;
}

}  // namespace tessaro::ta
