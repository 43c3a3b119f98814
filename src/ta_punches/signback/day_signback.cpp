/*
 * Carries one sign-back request from the session to the stored signature. The identity, the id and
 * the body are read first; one transaction then loads the day, checks the signer's reach over its
 * employee, seals the figures, takes the employee-day lock and updates the row. The result version
 * loaded at the start ties the steps together, as part of the seal and as a condition of the
 * update. The audit row and the event come after the commit, so they are issued only for a stored
 * signature.
 */
#include "ta_punches/signback/day_signback.hpp"

#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_punches/signback/signback_input.hpp"
#include "ta_punches/signback/signback_seal.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectRecord = R"sql(
SELECT user_id, work_date, result_version, status, work_minutes, late_minutes, early_leave_minutes,
       overtime_minutes, punch_count
FROM attendance_native.daily_records WHERE id = $1::int8 AND org_num = $2::int4
)sql";

// Only the version that was read and sealed is signed; a recompute since then leaves no row to change.
constexpr std::string_view kSignBack = R"sql(
UPDATE attendance_native.daily_records
SET signback_status = $4, signback_by = $5::int4, signback_at = now(), signback_note = $6, signback_seal = $7,
    signed_version = $8::int4, signback_invalidated_at = NULL
WHERE id = $1::int8 AND org_num = $2::int4 AND result_version = $3::int4
)sql";

constexpr ApiError kReadonly{403, "只读角色无法回签"};
constexpr ApiError kRecordMissing{404, "考勤日结记录不存在"};
constexpr ApiError kResultChanged{409, "考勤结果已重新核算，请刷新后重新回签"};

// One reading of the day, from which the seal, the update, the event and the answer are all made,
// so that they agree on the version.
struct DayToSign {
    std::int32_t user_id = 0;
    std::string work_date;
    std::int32_t result_version = 0;
    std::string status;
    std::int32_t work_minutes = 0, late_minutes = 0, early_leave_minutes = 0, overtime_minutes = 0, punch_count = 0;
};

// An id that belongs to another organisation finds no row and is answered 404, the same as an id
// that does not exist.
Result<DayToSign> load_day(db::Executor& tx, std::int64_t id, std::int32_t org_num) {
    TRY(auto row, (tx.query_opt<std::int32_t, std::string, std::int32_t, std::string, std::int32_t, std::int32_t,
                                std::int32_t, std::int32_t, std::int32_t>(kSelectRecord, id, org_num)));
    if (!row) return std::unexpected(kRecordMissing);
    auto& [user, date, version, status, work, late, early, overtime, punches] = *row;
    return DayToSign{user, std::move(date), version, std::move(status), work, late, early, overtime, punches};
}

}  // namespace

Result<http::Response> sign_back_daily_record(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(SignBackInput input, http::read_json<SignBackInput>(req));
    if (who.readonly) return std::unexpected(kReadonly);

    TRY(db::Tx tx, pool.begin());
    TRY(DayToSign day, load_day(tx, id, who.org_num));
    // The employee comes from the loaded row, not from the request, so the check has to follow the
    // load.
    TRY_DO(authorize_target_employee(tx, who, day.user_id));
    // Every text other than "disputed" counts as "confirmed"; the seal, the row, the event and the
    // answer carry this reduced status.
    const std::string status = input.status == "disputed" ? "disputed" : "confirmed";
    const std::string seal = compute_daily_signback_seal(
        who.org_num, id, who.user_id, status, day.result_version, day.status, day.work_minutes, day.late_minutes,
        day.early_leave_minutes, day.overtime_minutes, day.punch_count, unix_now());
    // The lock is keyed by the employee and the date, which are known only from the row, so the
    // day is read before it is locked. A recompute can finish in between; if version 3 was read
    // and the row now holds 4, the update's version condition matches nothing.
    TRY_DO(lock_employee_day(tx, who.org_num, day.user_id, day.work_date));
    // A confirmation of version 3 stores 3 as the signed version; a dispute stores 0, so it marks
    // no version as signed.
    TRY(std::uint64_t changed, tx.exec(kSignBack, id, who.org_num, day.result_version, status, who.user_id,
                                       text::trimmed(input.note), seal,
                                       status == "confirmed" ? day.result_version : 0));
    // This has to stay ahead of the commit and the event: without a changed row there is no
    // signature to report.
    if (changed == 0) return std::unexpected(kResultChanged);
    TRY_DO(tx.commit());

    // The signature is already committed, and the answer does not depend on the outcome of these
    // two calls.
    records::write_audit(pool, who.org_num, who.user_id, "ta.daily.signback", id);
    platform_sync::enqueue_open_webhook_event(pool, who.org_num, "attendance.signback", id,
                                              Json{{"kind", "daily"},
                                                   {"daily_id", id},
                                                   {"user_id", day.user_id},
                                                   {"work_date", day.work_date},
                                                   {"status", status},
                                                   {"result_version", day.result_version},
                                                   {"seal", seal}});
    return json_response(Json{{"ok", true},
                              {"result_version", day.result_version},
                              {"signback_seal", seal},
                              {"status", status}});
}

}  // namespace tessaro::ta
