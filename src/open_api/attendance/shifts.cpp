/*
 * Lists, upserts and deletes the shifts of one organisation, whose number comes from the key of
 * the call and bounds each statement. The upsert normalises and checks its input before it opens a
 * transaction, then clears the old default if needed, writes the row and commits. The delete takes
 * the reference that read_shift_reference decoded and decides by its form whether it is an id or a
 * code. Both writes add their audit row only after the change has succeeded, through the pool and
 * not through the transaction.
 */
#include "open_api/attendance/shifts.hpp"

#include <charconv>
#include <cstdio>
#include <tuple>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "open_api/attendance/open_values.hpp"
#include "open_api/value_helpers.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::open_api::attendance {

namespace {

// The columns are read by position, so their order must match both the type list and the bindings
// in list_open_shifts_body. The id breaks ties, which keeps the order of the non-default shifts
// stable between calls.
constexpr std::string_view kSelectShifts = R"sql(
SELECT id, code, name, name_en, color_token, start_minute, end_minute, crosses_midnight, break_minutes,
       grace_late_minutes, grace_early_minutes, absent_after_minutes, flexible_minutes, min_work_minutes,
       require_sign_out, auto_overtime_after_minutes, capture_start_minute, capture_end_minute, is_default, enabled,
       coalesce(extra_json::text, '{}')
  FROM attendance_native.shifts
 WHERE org_num = $1::int4
 ORDER BY is_default DESC, id)sql";

// This also clears the flag of the shift about to be written, so it has to run before kUpsertShift
// and in the same transaction.
constexpr std::string_view kClearDefault = "UPDATE attendance_native.shifts SET is_default=false WHERE org_num=$1::int4";

// The conflict key is the organisation with the exact code, which is why the caller upper-cases
// the code first: "n1" and "N1" must meet the same row. An existing row has its settings
// overwritten, not merged, and RETURNING gives the id in both cases.
constexpr std::string_view kUpsertShift = R"sql(
INSERT INTO attendance_native.shifts
    (org_num, code, name, name_en, color_token, start_minute, end_minute, crosses_midnight, break_minutes,
     grace_late_minutes, grace_early_minutes, absent_after_minutes, flexible_minutes, min_work_minutes,
     require_sign_out, auto_overtime_after_minutes, is_default, enabled, capture_start_minute, capture_end_minute,
     extra_json, updated_at)
VALUES ($1::int4, $2, $3, $4, $5, $6::int4, $7::int4, $8::bool, $9::int4, $10::int4, $11::int4, $12::int4, $13::int4,
        $14::int4, $15::bool, $16::int4, $17::bool, $18::bool, $19::int4, $20::int4, $21::jsonb, now())
ON CONFLICT (org_num, code) DO UPDATE SET
    name = EXCLUDED.name, name_en = EXCLUDED.name_en, color_token = EXCLUDED.color_token,
    start_minute = EXCLUDED.start_minute, end_minute = EXCLUDED.end_minute,
    crosses_midnight = EXCLUDED.crosses_midnight, break_minutes = EXCLUDED.break_minutes,
    grace_late_minutes = EXCLUDED.grace_late_minutes, grace_early_minutes = EXCLUDED.grace_early_minutes,
    absent_after_minutes = EXCLUDED.absent_after_minutes, flexible_minutes = EXCLUDED.flexible_minutes,
    min_work_minutes = EXCLUDED.min_work_minutes, require_sign_out = EXCLUDED.require_sign_out,
    auto_overtime_after_minutes = EXCLUDED.auto_overtime_after_minutes, is_default = EXCLUDED.is_default,
    enabled = EXCLUDED.enabled, capture_start_minute = EXCLUDED.capture_start_minute,
    capture_end_minute = EXCLUDED.capture_end_minute, extra_json = EXCLUDED.extra_json, updated_at = now()
RETURNING id)sql";

constexpr std::string_view kDeleteById =
    "DELETE FROM attendance_native.shifts WHERE org_num=$1::int4 AND id=$2::int8 RETURNING id";
// Both sides are upper-cased, so "night" also finds rows stored as "Night" or "NIGHT", and more
// than one id can come back.
constexpr std::string_view kDeleteByCode =
    "DELETE FROM attendance_native.shifts WHERE org_num=$1::int4 AND upper(code)=upper($2) RETURNING id";

// Both limits count UTF-8 bytes, not characters: 24 bytes hold 24 ASCII letters but only 8 Chinese
// characters of three bytes each.
constexpr std::size_t kMaxCodeBytes = 24;
constexpr std::size_t kMaxNameBytes = 64;

std::string open_color_token(std::string_view text) {
    std::string_view t = text::trim(text);
    // The comparison is case-sensitive after trimming: " danger " is kept as "danger", while
    // "Danger" falls through to "info".
    for (std::string_view word : {"success", "warning", "danger", "violet"})
        if (t == word) return std::string(word);
    return "info";
}

// A capture minute outside the day is dropped to null, neither clamped nor refused: 1439 is kept,
// 1440 and -1 become null.
std::optional<std::int32_t> within_day(const std::optional<std::int32_t>& minute) {
    if (minute && *minute >= 0 && *minute <= 1439) return minute;
    return std::nullopt;
}

// An optional sign and ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> strict_i64(std::string_view s) {
    // std::from_chars accepts a minus but no plus, so the plus is taken off by hand. The next
    // check then refuses a second sign, as in "++5" or "+-5".
    bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return std::nullopt;
    std::size_t digits_from = s.front() == '-' ? 1 : 0;
    if (digits_from == s.size()) return std::nullopt;
    for (std::size_t i = digits_from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    std::int64_t v = 0;
    // The digits are already checked, so what can still fail here is the range:
    // 9223372036854775808 is one too large and gives no value, which makes delete_open_shift treat
    // it as a code.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string minute_label(std::int32_t minute) {
    // The remainder keeps the sign of the dividend in C++, so one modulo is not enough: -60 % 1440
    // is -60, adding 1440 gives 1380, and 1380 / 60 is 23.
    std::int32_t m = ((minute % 1440) + 1440) % 1440;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", m / 60, m % 60);
    return buf;
}

OpenResult<OpenAnswer> list_open_shifts_body(const OpenCall& call) {
    using I = std::int32_t;
    using OI = std::optional<std::int32_t>;
    // The 21 types follow the columns of kSelectShifts one by one. Only the two capture minutes
    // are optional, since they are the ones written as null by within_day.
    TRY(auto rows, open_db(call.key.pool.query<std::int64_t, std::string, std::string, std::string, std::string, I, I,
                                               bool, I, I, I, I, I, I, bool, I, OI, OI, bool, bool, std::string>(
                       kSelectShifts, call.key.org_num)));
    // Starting from an explicit array makes an organisation without shifts answer [] and not null.
    Json items = Json::array();
    for (auto& [id, code, name, name_en, color, start, end, crosses, brk, late, early, absent, flexible, min_work,
                sign_out, overtime, capture_start, capture_end, is_default, enabled, extra] : rows)
        items.push_back(Json{{"id", id},
                             {"code", code},
                             {"name", name},
                             {"name_en", name_en},
                             {"color_token", color},
                             {"start_minute", start},
                             {"end_minute", end},
                             {"start_label", minute_label(start)},
                             {"end_label", minute_label(end)},
                             {"crosses_midnight", crosses},
                             {"break_minutes", brk},
                             {"grace_late_minutes", late},
                             {"grace_early_minutes", early},
                             {"absent_after_minutes", absent},
                             {"flexible_minutes", flexible},
                             {"min_work_minutes", min_work},
                             {"require_sign_out", sign_out},
                             {"auto_overtime_after_minutes", overtime},
                             {"capture_start_minute", capture_start ? Json(*capture_start) : Json(nullptr)},
                             {"capture_end_minute", capture_end ? Json(*capture_end) : Json(nullptr)},
                             {"is_default", is_default},
                             {"enabled", enabled},
                             {"extra_json", parse_stored_extra_json(extra)}});
    return OpenAnswer{200, Json{{"items", std::move(items)}, {"ok", true}}};
}

OpenResult<OpenAnswer> upsert_open_shift_body(const OpenCall& call, OpenShiftInput in) {
    const db::DbPool& pool = call.key.pool;
    const std::int32_t org = call.key.org_num;
    std::string code = upper_ascii(text::trim(in.code));
    std::string name = text::trimmed(in.name);
    // The check runs on the trimmed texts, so a code of blanks counts as empty, and a text that is
    // too long gets the same refusal.
    if (code.empty() || code.size() > kMaxCodeBytes || name.empty() || name.size() > kMaxNameBytes)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "班次代码与名称不能为空"});
    auto in_day = [](std::int32_t m) { return m >= 0 && m <= 1439; };
    if (!in_day(in.start_minute) || !in_day(in.end_minute))
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "班次起止分钟须在 0–1439 之间"});
    // The extra object is checked before the transaction begins, so a refused one touches no row.
    TRY(auto extra, validate_extra_json(in.extra_json));
    std::string extra_text = default_extra_json_text(extra);

    TRY(db::Tx tx, open_db(pool.begin()));
    // Clearing after the upsert would take the flag from the new default as well. A failure
    // further down returns before the commit, so the old default is not lost.
    if (in.is_default) {
        TRY_DO(open_db(tx.exec(kClearDefault, org)));
    }
    // Lenient settings are pulled to the nearest bound, not refused: an absent_after_minutes of 5
    // is stored as 15, and one of 900 as 720.
    TRY(std::int64_t id,
        open_db(tx.query_one<std::int64_t>(
            kUpsertShift, org, code, name, text::trimmed(in.name_en), open_color_token(in.color_token), in.start_minute,
            in.end_minute, in.crosses_midnight, clamp_to(in.break_minutes, 0, 360),
            clamp_to(in.grace_late_minutes, 0, 240), clamp_to(in.grace_early_minutes, 0, 240),
            clamp_to(in.absent_after_minutes, 15, 720), clamp_to(in.flexible_minutes, 0, 240),
            clamp_to(in.min_work_minutes, 60, 1440), in.require_sign_out,
            clamp_to(in.auto_overtime_after_minutes, 0, 240), in.is_default, in.enabled,
            within_day(in.capture_start_minute), within_day(in.capture_end_minute), extra_text)));
    TRY_DO(open_db(tx.commit()));

    records::write_audit(pool, org, call.key.identity.user_id, "ta.shift.update", id);
    return OpenAnswer{200, Json{{"code", code}, {"id", id}, {"ok", true}}};
}

OpenResult<OpenAnswer> delete_open_shift(const OpenCall& call, std::string reference) {
    const db::DbPool& pool = call.key.pool;
    const std::int32_t org = call.key.org_num;
    std::string trimmed = text::trimmed(reference);
    std::optional<std::int64_t> deleted;
    // A reference that reads as a number is tried as an id only. With "100" no code is looked up,
    // even when no shift has that id.
    if (auto id = strict_i64(trimmed)) {
        TRY(deleted, open_db(pool.query_opt<std::int64_t>(kDeleteById, org, *id)));
    } else {
        // Codes that differ only in letter case all go; the answer names one of them.
        TRY(auto ids, open_db(pool.query<std::int64_t>(kDeleteByCode, org, trimmed)));
        if (!ids.empty()) deleted = ids.front();
    }
    // Both branches meet here: no row with that id, or no code that matched, gives the same 404
    // and no audit row.
    if (!deleted) return std::unexpected(OpenFailure{404, "SHIFT_NOT_FOUND", "班次不存在"});
    records::write_audit(pool, org, call.key.identity.user_id, "ta.shift.delete", *deleted);
    return OpenAnswer{200, Json{{"deleted", true}, {"id", *deleted}, {"ok", true}}};
}

Result<std::string> read_shift_reference(const http::Request& req) {
    const std::string* raw = req.param("id_or_code");
    // The flag starts as true because a missing parameter skips the decoding and must pass as an
    // empty reference.
    bool utf8 = true;
    std::string text = raw ? http::decode_path_component(*raw, &utf8) : std::string();
    if (!utf8) return std::unexpected(http::text_response(400, "Invalid URL: Invalid UTF-8 in `id_or_code`"));
    // An escaped %00 decodes to a NUL, which a PostgreSQL text value cannot hold, so it is refused
    // before it reaches a query.
    if (text.find('\0') != std::string::npos)
        return std::unexpected(http::text_response(400, "Invalid URL: " + std::string(http::kNulRefusal)));
    return text;
}

// The path is built without asking for the UTF-8 flag, so a reference that read_shift_reference
// refuses still yields a path.
std::string shift_delete_path(const http::Request& req) {
    const std::string* raw = req.param("id_or_code");
    return "/api/open/v1/attendance/shifts/" + (raw ? http::decode_path_component(*raw) : std::string());
}

}  // namespace tessaro::open_api::attendance
