/*
 * Serves the shift list and the three changes to a shift. Create and update take the same path:
 * resolve the user, read the body, check the right to write, normalise, validate, and then write
 * in a transaction that also takes the default flag from the other shifts. An early return before
 * the commit leaves the database as it was, the cleared default included. The audit entry is
 * written through the pool after the change stands, so a refused request leaves none.
 */
#include "ta_shifts/mod/shifts.hpp"

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "records/audit_writer.hpp"
#include "ta_shifts/mod/settings_access.hpp"
#include "ta_shifts/mod/shift_input.hpp"
#include "ta_shifts/mod/shift_list.hpp"

namespace tessaro::ta {

namespace {

// Used before an insert, when the new shift has no id yet that could be spared; the insert then
// sets its own flag.
constexpr std::string_view kClearAllDefaults =
    "UPDATE attendance_native.shifts SET is_default = false WHERE org_num = $1::int4";
// Spares the shift being updated, whose flag is set by kUpdateShift in the same transaction.
constexpr std::string_view kClearOtherDefaults =
    "UPDATE attendance_native.shifts SET is_default = false WHERE org_num = $1::int4 AND id <> $2::int8";

// The placeholders follow the argument order in create_shift, with the organisation first. The
// returned id goes into both the answer and the audit entry.
constexpr std::string_view kInsertShift = R"sql(
INSERT INTO attendance_native.shifts
    (org_num, code, name, name_en, color_token, start_minute, end_minute, crosses_midnight, break_minutes,
     grace_late_minutes, grace_early_minutes, absent_after_minutes, flexible_minutes, min_work_minutes,
     require_sign_out, auto_overtime_after_minutes, is_default, enabled, capture_start_minute, capture_end_minute)
VALUES ($1::int4, $2, $3, $4, $5, $6::int4, $7::int4, $8::bool, $9::int4, $10::int4, $11::int4, $12::int4,
        $13::int4, $14::int4, $15::bool, $16::int4, $17::bool, $18::bool, $19::int4, $20::int4)
RETURNING id
)sql";

// The numbering is one lower than in kInsertShift, because the organisation moves from the first
// place to the last: code is $1 here and $2 there, and the row is picked by $20 and $21. A new
// column shifts these two, and the arguments in update_shift have to follow.
constexpr std::string_view kUpdateShift = R"sql(
UPDATE attendance_native.shifts
SET code = $1, name = $2, name_en = $3, color_token = $4, start_minute = $5::int4, end_minute = $6::int4,
    crosses_midnight = $7::bool, break_minutes = $8::int4, grace_late_minutes = $9::int4,
    grace_early_minutes = $10::int4, absent_after_minutes = $11::int4, flexible_minutes = $12::int4,
    min_work_minutes = $13::int4, require_sign_out = $14::bool, auto_overtime_after_minutes = $15::int4,
    is_default = $16::bool, enabled = $17::bool, capture_start_minute = $18::int4, capture_end_minute = $19::int4,
    updated_at = now()
WHERE id = $20::int8 AND org_num = $21::int4
)sql";

constexpr std::string_view kDeleteShift =
    "DELETE FROM attendance_native.shifts WHERE id = $1::int8 AND org_num = $2::int4";

constexpr ApiError kCodeOrNameMissing{400, "班次代码与名称不能为空"};
constexpr ApiError kWindowInvalid{400, "班次起止时间无效"};
constexpr ApiError kCodeTaken{409, "班次代码已存在"};
constexpr ApiError kUpdateRefused{409, "班次代码冲突或更新失败"};
constexpr ApiError kShiftMissing{404, "班次不存在"};

// Limits in bytes of UTF-8: 24 bytes of code, 64 of name (21 Chinese characters).
constexpr std::size_t kMaxCodeBytes = 24;
constexpr std::size_t kMaxNameBytes = 64;

// Minutes count from midnight, so 1439 is 23:59 and 1440 is already outside the day.
bool minute_of_day(std::int32_t m) { return m >= 0 && m <= 1439; }

}  // namespace

Result<http::Response> list_shifts_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::vector<ShiftRow> rows, list_shifts(pool, who.org_num));
    return json_response(Json{{"items", shift_rows_json(rows)}});
}

Result<http::Response> create_shift(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(ShiftInput input, http::read_json<ShiftInput>(req));
    TRY_DO(require_attendance_settings_writer(who));

    ShiftInput s = normalize_shift_input(input);
    // The sizes are those of the normalised texts, so outer spaces do not count. A text that is
    // too long gets the same message as an empty one: 22 Chinese characters take 66 bytes and are
    // refused.
    if (s.code.empty() || s.code.size() > kMaxCodeBytes || s.name.empty() || s.name.size() > kMaxNameBytes)
        return std::unexpected(kCodeOrNameMissing);
    // Normalising leaves these two minutes as sent, so the range is checked here. They are not
    // compared with each other, which lets a night shift from 1320 to 390 (22:00 to 06:30)
    // through.
    if (!minute_of_day(s.start_minute) || !minute_of_day(s.end_minute)) return std::unexpected(kWindowInvalid);

    TRY(db::Tx tx, pool.begin());
    // Clearing and inserting share one transaction, so a failed insert cannot leave the
    // organisation without its former default. A shift that is not the default leaves the other
    // flags alone.
    if (s.is_default) {
        TRY_DO(tx.exec(kClearAllDefaults, who.org_num));
    }
    // A code the organisation already has is answered as taken; any other failure as a database
    // failure. Either way the transaction, with the cleared default, is dropped.
    auto inserted = tx.query_one<std::int64_t>(
        kInsertShift, who.org_num, s.code, s.name, s.name_en, s.color_token, s.start_minute, s.end_minute,
        s.crosses_midnight, s.break_minutes, s.grace_late_minutes, s.grace_early_minutes, s.absent_after_minutes,
        s.flexible_minutes, s.min_work_minutes, s.require_sign_out, s.auto_overtime_after_minutes, s.is_default,
        s.enabled, s.capture_start_minute, s.capture_end_minute);
    if (!inserted) {
        if (inserted.error().is_unique_violation()) return std::unexpected(kCodeTaken);
        return std::unexpected(map_db_error(inserted.error()));
    }
    TRY_DO(tx.commit());

    // Written only after the commit, and through the pool instead of the finished transaction, so
    // the entry names a shift that exists.
    records::write_audit(pool, who.org_num, who.user_id, "ta.shift.create", *inserted);
    return json_response(Json{{"id", *inserted}, {"ok", true}});
}

Result<http::Response> update_shift(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(ShiftInput input, http::read_json<ShiftInput>(req));
    TRY_DO(require_attendance_settings_writer(who));

    ShiftInput s = normalize_shift_input(input);
    if (s.code.empty() || s.name.empty()) return std::unexpected(kCodeOrNameMissing);

    TRY(db::Tx tx, pool.begin());
    // The clearing runs before it is known whether the id exists; the missing-shift return below
    // relies on the transaction not being committed to undo it.
    if (s.is_default) {
        TRY_DO(tx.exec(kClearOtherDefaults, who.org_num, id));
    }
    // A failed update (above all a code another shift has) is answered 409 without a log line.
    auto updated = tx.exec(kUpdateShift, s.code, s.name, s.name_en, s.color_token, s.start_minute, s.end_minute,
                           s.crosses_midnight, s.break_minutes, s.grace_late_minutes, s.grace_early_minutes,
                           s.absent_after_minutes, s.flexible_minutes, s.min_work_minutes, s.require_sign_out,
                           s.auto_overtime_after_minutes, s.is_default, s.enabled, s.capture_start_minute,
                           s.capture_end_minute, id, who.org_num);
    // The error has to be tested before the count is read, because the result holds a count only
    // when the statement succeeded.
    if (!updated) return std::unexpected(kUpdateRefused);
    // No row changed means that the organisation has no shift with this id; a shift of another
    // organisation is answered the same way.
    if (*updated == 0) return std::unexpected(kShiftMissing);
    TRY_DO(tx.commit());

    records::write_audit(pool, who.org_num, who.user_id, "ta.shift.update", id);
    return json_response(Json{{"ok", true}});
}

Result<http::Response> delete_shift(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_attendance_settings_writer(who));

    // One statement needs no explicit transaction. The row count decides the answer: an unknown id
    // is 404 here, and the return comes before the audit call, so only a real deletion is
    // recorded.
    TRY(std::uint64_t deleted, pool.exec(kDeleteShift, id, who.org_num));
    if (deleted == 0) return std::unexpected(kShiftMissing);
    records::write_audit(pool, who.org_num, who.user_id, "ta.shift.delete", id);
    return json_response(Json{{"ok", true}});
}

}  // namespace tessaro::ta
