/*
 * Records sign-backs on punches, singly or in a batch. Both handlers take the same steps for a
 * punch: find its owner within the caller's organisation, check that the caller may act for that
 * owner, then lock the day, seal and update in one transaction. They differ in how a refusal is
 * treated: the single request answers with the error, while the batch skips the punch and goes on.
 * Audit entries and the webhook event come after the commit, so they never announce a sign-back
 * that was rolled back.
 */
#include "ta_punches/requests/punch_signback.hpp"

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_punches/requests/request_input.hpp"
#include "ta_punches/signback/signback_input.hpp"
#include "ta_punches/signback/signback_seal.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kReadonly{403, "只读角色无法回签"};
constexpr ApiError kPunchMissing{404, "打卡记录不存在"};
constexpr ApiError kTooManyIds{400, "单次批量回签最多 500 条"};
constexpr std::size_t kMaxBatch = 500;

constexpr std::string_view kSelectPunch = R"sql(
SELECT user_id, work_date FROM attendance_native.punches WHERE id = $1::int8 AND org_num = $2::int4
)sql";

// Overwrites an earlier sign-back, so the latest signer, status and note stand. The organisation
// is matched again here, as in the lookup.
constexpr std::string_view kSignBack = R"sql(
UPDATE attendance_native.punches
SET user_signback_status = $3, user_signback_by = $4::int4, user_signback_at = now(), user_signback_note = $5,
    signback_seal = $6
WHERE id = $1::int8 AND org_num = $2::int4
)sql";

// Whatever is not exactly "disputed" counts as confirmed, an empty status included.
std::string status_of(const std::string& given) { return given == "disputed" ? "disputed" : "confirmed"; }

struct PunchOwner {
    std::int32_t user_id = 0;
    std::string work_date;
};

// One punch signed back in its own transaction, under the day lock of the punch's work date.
struct SignedPunch {
    // Rows the update touched; 0 if the punch disappeared between the lookup and the update.
    std::uint64_t changed = 0;
    std::string seal;
};

// Expects a status already put through status_of, because the same text goes into the seal and the
// row. It does not commit: the caller does, and until then nothing is stored.
Result<SignedPunch> sign_one(db::Executor& tx, const auth::ResolvedIdentity& who, std::int64_t id,
                             const PunchOwner& owner, const std::string& status, const std::string& note,
                             std::int64_t moment) {
    // The lock comes before the update, so the row is not changed while another holder of that
    // employee's day is working on it.
    TRY_DO(lock_employee_day(tx, who.org_num, owner.user_id, owner.work_date));
    std::string seal = compute_signback_seal(who.org_num, "punch", id, who.user_id, status, moment);
    TRY(std::uint64_t changed, tx.exec(kSignBack, id, who.org_num, status, who.user_id, note, seal));
    return SignedPunch{changed, std::move(seal)};
}

// An empty optional means no such punch in this organisation, while an error means the query
// itself failed; the callers treat the two differently.
Result<std::optional<PunchOwner>> owner_of(db::Executor& tx, std::int64_t id, std::int32_t org_num) {
    TRY(auto row, (tx.query_opt<std::int32_t, std::string>(kSelectPunch, id, org_num)));
    if (!row) return std::optional<PunchOwner>();
    return std::optional<PunchOwner>(PunchOwner{std::get<0>(*row), std::move(std::get<1>(*row))});
}

}  // namespace

Result<http::Response> sign_back_punch(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(SignBackInput input, http::read_json<SignBackInput>(req));
    if (who.readonly) return std::unexpected(kReadonly);

    TRY(db::Tx tx, pool.begin());
    TRY(auto owner, owner_of(tx, id, who.org_num));
    if (!owner) return std::unexpected(kPunchMissing);
    // The owner is known only from the punch row, so this check has to follow the lookup. A
    // refusal returns with the transaction uncommitted.
    TRY_DO(authorize_target_employee(tx, who, owner->user_id));
    const std::string status = status_of(input.status);
    TRY(SignedPunch signed_punch, sign_one(tx, who, id, *owner, status, text::trimmed(input.note), unix_now()));
    TRY_DO(tx.commit());

    records::write_audit(pool, who.org_num, who.user_id, "ta.punch.signback", id);
    platform_sync::enqueue_open_webhook_event(pool, who.org_num, "attendance.signback", id,
                                              Json{{"kind", "punch"},
                                                   {"punch_id", id},
                                                   {"user_id", owner->user_id},
                                                   {"work_date", owner->work_date},
                                                   {"status", status},
                                                   {"seal", signed_punch.seal}});
    return json_response(Json{{"ok", true}, {"signback_seal", signed_punch.seal}, {"status", status}});
}

Result<http::Response> batch_sign_back_punches(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(BatchSignBackInput input, http::read_json<BatchSignBackInput>(req));
    // Stricter than the single request: besides not being read-only, the caller needs scope 1 or 2
    // or the settings rule, even for punches of their own.
    if (who.readonly || !(who.scope == 1 || who.scope == 2 || who.has_rule(auth::kRuleSettings)))
        return std::unexpected(auth::kNoPermission);
    // A longer list used to be cut at 500 without a word, leaving the rest unsigned unnoticed.
    if (input.ids.size() > kMaxBatch) return std::unexpected(kTooManyIds);

    const std::string status = status_of(input.status);
    const std::string note = text::trimmed(input.note);
    // Taken once, so the seals of one batch all carry the same moment.
    const std::int64_t moment = unix_now();
    std::int64_t updated = 0;
    for (std::int64_t id : input.ids) {
        // A transaction for each punch: those already committed stay signed if a later one fails,
        // and skipping one leaves nothing behind.
        TRY(db::Tx tx, pool.begin());
        TRY(auto owner, owner_of(tx, id, who.org_num));
        if (!owner) continue;
        if (!authorize_target_employee(tx, who, owner->user_id)) continue;
        TRY(SignedPunch signed_punch, sign_one(tx, who, id, *owner, status, note, moment));
        TRY_DO(tx.commit());
        // Counted only after the commit. An id listed twice is signed twice and counts twice, so
        // [5, 5] gives 2 when punch 5 is in reach.
        if (signed_punch.changed > 0) ++updated;
    }

    // One audit entry covers the whole batch and carries the count where the single request passes
    // the punch id.
    records::write_audit(pool, who.org_num, who.user_id, "ta.punch.signback_batch", updated);
    return json_response(Json{{"ok", true}, {"updated", updated}});
}

}  // namespace tessaro::ta
