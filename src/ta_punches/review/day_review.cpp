/*
 * Applies a reviewer's decision to one stored day record and answers with the outcome. The handler
 * resolves the caller, the path id and the body, finds whose day it is, checks the caller's rights
 * and the month's lock, then opens a transaction that locks the day, reads the record again and
 * writes both the record and a history row. One evidence value, extended with the new entry, goes
 * into both writes. The SQL texts take positional parameters, so a changed placeholder needs the
 * matching argument in the handler changed too.
 */
#include "ta_punches/review/day_review.hpp"

#include <array>
#include <string_view>

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_punches/review/review_evidence.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kNoRecord{404, "考勤日结记录不存在"};
constexpr ApiError kMonthClosed{409, "该考勤周期已封账锁定，如需更正请由管理员明确启用封账更正"};
constexpr ApiError kUnknownAction{400, "无效的复核动作"};

struct ReviewAction {
    std::string_view action;
    std::string_view status;  // empty: the record's current status
};
// An action missing from this table is refused with 400. A new row also needs the array size
// raised.
constexpr std::array<ReviewAction, 5> kActions{{{"mark_normal", "normal"},
                                                {"mark_late", "late"},
                                                {"mark_missing", "missing_punch"},
                                                {"confirm_absent", "absent"},
                                                {"keep_note", ""}}};

// Owner and date are read first because both the target check and the day lock are keyed by them.
// The org_num condition makes another organisation's record id answer 404 like an unknown one.
constexpr std::string_view kSelectRecordOwner = R"sql(
SELECT user_id, work_date FROM attendance_native.daily_records WHERE id = $1::int8 AND org_num = $2::int4
)sql";

// A row's existence is the lock. The key is the first seven characters of the work date, so
// "2024-05-17" looks up "2024-05".
constexpr std::string_view kSelectMonthLocked = R"sql(
SELECT EXISTS (SELECT 1 FROM attendance_native.period_locks WHERE org_num = $1::int4 AND year_month = $2::text)
)sql";

// Under the employee-day lock: the record as it is now, held until the commit, and its month's lock.
constexpr std::string_view kSelectRecordForReview = R"sql(
SELECT dr.status, dr.result_version, dr.signback_status, dr.evidence_json::text,
       EXISTS (SELECT 1 FROM attendance_native.period_locks pl
                WHERE pl.org_num = dr.org_num AND pl.year_month = left(dr.work_date, 7))
FROM attendance_native.daily_records dr
WHERE dr.id = $1::int8 AND dr.org_num = $2::int4
FOR UPDATE OF dr
)sql";

// $3 fills both status columns, and manual_override is set for every action, keep_note included.
// With $9 false each CASE writes the column's own value back, leaving the sign-back untouched.
constexpr std::string_view kUpdateReviewedRecord = R"sql(
UPDATE attendance_native.daily_records SET
    status = $3,
    manual_status = $3,
    manual_override = true,
    settlement_state = $4,
    reviewed_by = $5::int4,
    reviewed_at = now(),
    review_note = $6,
    result_version = $7::int4,
    evidence_json = $8::jsonb,
    signback_status = CASE WHEN $9::bool THEN 'pending' ELSE signback_status END,
    signback_seal = CASE WHEN $9::bool THEN '' ELSE signback_seal END,
    signed_version = CASE WHEN $9::bool THEN 0 ELSE signed_version END,
    signback_invalidated_at = CASE WHEN $9::bool THEN now() ELSE signback_invalidated_at END,
    recomputed_at = now()
WHERE id = $1::int8 AND org_num = $2::int4
)sql";

constexpr std::string_view kInsertReviewHistory = R"sql(
INSERT INTO attendance_native.daily_review_history
    (org_num, daily_id, user_id, work_date, result_version, actor_id, actor_name, action, from_status, to_status,
     note, locked_correction, engine_snapshot)
VALUES ($1::int4, $2::int8, $3::int4, $4::text, $5::int4, $6::int4, $7, $8, $9, $10, $11, $12::bool, $13::jsonb)
)sql";

// Read-only is tested first, so it outweighs any role level or rule.
bool may_review(const auth::ResolvedIdentity& who) {
    if (who.readonly) return false;
    return who.scope == 1 || who.scope == 2 || who.has_rule(auth::kRuleSettings) || who.has_rule(auth::kRuleReports);
}

// Narrower than may_review: role level 1 or kRuleReports alone does not suffice, and an absent
// flag counts as false.
bool may_correct_closed_month(const auth::ResolvedIdentity& who, const ReviewDailyInput& in) {
    return in.allow_locked_correction.value_or(false) && (who.scope == 2 || who.has_rule(auth::kRuleSettings));
}

// Exact, case-sensitive match. The pointer leads into the constant table, so it stays valid after
// the call.
const ReviewAction* find_action(std::string_view action) {
    for (const ReviewAction& a : kActions)
        if (a.action == action) return &a;
    return nullptr;
}

// Lives outside the transaction block because the answer is built after the commit, when the
// record's bindings are gone.
struct ReviewOutcome {
    std::string status;
    std::int32_t result_version = 0;
    bool signback_withdrawn = false;
};

}  // namespace

Result<http::Response> review_daily_record(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(ReviewDailyInput input, http::read_json<ReviewDailyInput>(req));
    // Checked after the path and body are read, so a malformed request gets its own error before
    // the permission one.
    if (!may_review(who)) return std::unexpected(auth::kNoPermission);

    TRY(auto owner, (pool.query_opt<std::int32_t, std::string>(kSelectRecordOwner, id, who.org_num)));
    if (!owner) return std::unexpected(kNoRecord);
    // These names refer into owner, which must outlive their use in the transaction.
    const auto& [user_id, work_date] = *owner;
    TRY_DO(authorize_target_employee(pool, who, user_id));

    // A month whose lock cannot be read is not taken for an open one.
    TRY(bool closed, pool.query_one<bool>(kSelectMonthLocked, who.org_num, work_date.substr(0, 7)));
    // Refuses early, before a transaction is opened.
    if (closed && !may_correct_closed_month(who, input)) return std::unexpected(kMonthClosed);

    const std::string action = text::trimmed(input.action);
    const ReviewAction* chosen = find_action(action);
    if (!chosen) return std::unexpected(kUnknownAction);
    const std::string note = text::trimmed(input.note.value_or(""));

    ReviewOutcome outcome;
    {
        TRY(db::Tx tx, pool.begin());
        TRY_DO(lock_employee_day(tx, who.org_num, user_id, work_date));
        TRY(auto current, (tx.query_opt<std::string, std::int32_t, std::string, std::string, bool>(
                              kSelectRecordForReview, id, who.org_num)));
        // The record may have been removed between the unlocked look and this one.
        if (!current) return std::unexpected(kNoRecord);
        auto& [stored_status, stored_version, signback_status, evidence_text, closed_now] = *current;
        // The month may have been closed since the first look; the correction rule holds for the state
        // the write meets.
        if (closed_now && !may_correct_closed_month(who, input)) return std::unexpected(kMonthClosed);

        // A record "late" at version 3 with a confirmed sign-back: mark_normal gives "normal",
        // version 4, sign-back withdrawn. mark_late or keep_note leaves the status "late", so
        // version 3 and the confirmation stay.
        outcome.status = chosen->status.empty() ? stored_status : std::string(chosen->status);
        const bool changed = outcome.status != stored_status;
        outcome.result_version = changed ? stored_version + 1 : stored_version;
        outcome.signback_withdrawn = changed && signback_status == "confirmed";

        // One clock reading supplies both date and time, so the stamp cannot straddle midnight.
        const std::int64_t now = unix_now();
        ReviewEntry entry{who.user_id,   who.display_name, outcome.result_version,
                          action,        stored_status,    outcome.status,
                          note,          closed_now,       local_date_text(now) + " " + format_local_time(now)};
        const Json evidence = reviewed_evidence(evidence_text, entry);

        // A corrected day in a closed month stays "locked"; in an open month the review settles
        // it.
        TRY_DO(tx.exec(kUpdateReviewedRecord, id, who.org_num, outcome.status, closed_now ? "locked" : "settled",
                       who.user_id, note, outcome.result_version, evidence, outcome.signback_withdrawn));
        TRY_DO(tx.exec(kInsertReviewHistory, who.org_num, id, user_id, work_date, outcome.result_version, who.user_id,
                       who.display_name, action, stored_status, outcome.status, note, closed_now, evidence));
        TRY_DO(tx.commit());
    }

    // Placed after the commit, so a decision that failed to commit leaves no audit entry.
    records::write_audit(pool, who.org_num, who.user_id, "ta.daily.review", id);
    return json_response(Json{{"ok", true},
                              {"id", id},
                              {"status", outcome.status},
                              {"manual_override", true},
                              {"result_version", outcome.result_version},
                              {"signback_invalidated", outcome.signback_withdrawn}});
}

}  // namespace tessaro::ta
