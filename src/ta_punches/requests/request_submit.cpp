/*
 * Checks one attendance request and stores it. Type, dates, employee, times and span are checked
 * in that order, and the first failure is the answer. The row and, for a request approved at
 * filing, its effect share one transaction; audit row and outbound event follow the commit. The
 * insert itself detects a repeated outside reference, which is then looked up and answered with
 * the id already stored.
 */
#include "ta_punches/requests/request_submit.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/requests/request_apply.hpp"
#include "ta_punches/requests/request_times.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadType{400, "无效的假勤申请类型"};
constexpr ApiError kBadStartDate{400, "开始日期格式无效"};
constexpr ApiError kBadEndDate{400, "结束日期格式无效"};
constexpr ApiError kBadStartTime{400, "开始时间格式无效，请使用 HH:MM"};
constexpr ApiError kBadEndTime{400, "结束时间格式无效，请使用 HH:MM"};
constexpr ApiError kEndBeforeStart{400, "结束时间不能早于开始时间"};
constexpr ApiError kSpanTooLong{400, "单次假勤申请跨度不能超过 60 天"};
constexpr ApiError kNoEmployee{404, "目标员工不属于当前组织或已删除"};
constexpr std::string_view kDuplicateReference = "该外部审批单已存在";

// One second short of 61 days (61 * 86400 = 5,270,400). The span is measured in whole days, so 60
// days (5,184,000) pass and 61 are refused.
constexpr std::int64_t kMaxSpanSeconds = 5'270'399;
// Longer durations are cut down to this value, not refused.
constexpr float kMaxDurationHours = 480.0f;

constexpr std::string_view kEmployeeExists = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_admin WHERE id = $1::int4 AND org_num = $2::int4 AND is_delete = 0)
)sql";

// A non-empty outside reference is stored once per organisation and source; a second filing of it
// stores nothing and is answered with the first.
constexpr std::string_view kInsertRequest = R"sql(
INSERT INTO attendance_native.requests
    (org_num, user_id, request_type, sub_type, start_at, end_at, work_date, duration_hours, reason, status,
     reviewer_id, reviewed_at, external_source, external_ref_id)
VALUES ($1::int4, $2::int4, $3, $4, to_timestamp($5::float8), to_timestamp($6::float8), $7, $8::real, $9, $10,
        CASE WHEN $10 = 'approved' THEN $11::int4 END, CASE WHEN $10 = 'approved' THEN now() END, $12, $13)
ON CONFLICT (org_num, external_source, external_ref_id) WHERE external_ref_id <> '' DO NOTHING
RETURNING id
)sql";

// Uses the same three columns as the conflict target of the insert, so it finds the row that
// blocked it.
constexpr std::string_view kSelectByReference = R"sql(
SELECT id FROM attendance_native.requests
WHERE org_num = $1::int4 AND external_source = $2 AND external_ref_id = $3 AND external_ref_id <> ''
)sql";

// Exact, case-sensitive match: "Leave" or a word with blanks around it is refused.
bool known_type(std::string_view t) {
    return t == "leave" || t == "field" || t == "trip" || t == "makeup" || t == "overtime";
}

// Returned through the error side of Result as a complete response, because an ApiError as used
// here carries just a status and a message and the caller needs the existing id.
http::Response duplicate_reference(std::int64_t existing_id) {
    return json_response(Json{{"error", kDuplicateReference}, {"id", existing_id}}, 409);
}

}  // namespace

Result<Json> submit_attendance_request(const db::DbPool& pool, const CreateRequestInput& input, std::int32_t org_num,
                                       std::int32_t actor_id, bool may_auto_approve) {
    if (!known_type(input.request_type)) return std::unexpected(kBadType);
    const auto first = parse_ymd_date(input.work_date);
    if (!first) return std::unexpected(kBadStartDate);
    LocalDate last = *first;
    // A blank end date counts as absent and leaves the request on its first day.
    if (input.end_date && !text::trim(*input.end_date).empty()) {
        const auto end = parse_ymd_date(*input.end_date);
        if (!end) return std::unexpected(kBadEndDate);
        last = *end;
    }
    const std::int32_t target = input.user_id.value_or(actor_id);
    TRY(bool exists, pool.query_one<bool>(kEmployeeExists, target, org_num));
    if (!exists) return std::unexpected(kNoEmployee);

    // An empty start time means 09:00, the last argument being the default hour; an empty end time
    // below means 18:00.
    const auto start_at = parse_hh_mm(*first, input.start_hm, 9);
    if (!start_at) return std::unexpected(kBadStartTime);
    const bool makeup = input.request_type == "makeup";
    std::int64_t end_at = *start_at;
    float duration = 0.0f;
    // A makeup request is a single moment: its end equals its start, its duration is 0 and end_hm
    // is not read. An end date that was given must still parse above, though it is then dropped.
    if (makeup) {
        last = *first;
    } else {
        const auto end = parse_hh_mm(last, input.end_hm, 18);
        if (!end) return std::unexpected(kBadEndTime);
        end_at = *end;
        // Equal times are accepted. An end date before the first day is normally caught here too,
        // as its end time falls before the start.
        if (end_at < *start_at) return std::unexpected(kEndBeforeStart);
        if ((last - *first).count() * 86400LL > kMaxSpanSeconds) return std::unexpected(kSpanTooLong);
        // NaN compares false both ways and is stored as 0.
        duration = input.duration_hours > 0.0f ? std::min(input.duration_hours, kMaxDurationHours) : 0.0f;
    }
    // Both are needed: the input asks for approval, and the caller of this function vouches for
    // the right to give it.
    const std::string status = input.auto_approve && may_auto_approve ? "approved" : "pending";
    // Formatted anew from the parsed date, so that stored work dates share one form and compare as
    // text.
    const std::string work_date = format_ymd(*first);
    const std::string source = text::trimmed(input.external_source);
    const std::string reference = text::trimmed(input.external_ref_id);

    TRY(db::Tx tx, pool.begin());
    TRY(auto inserted, tx.query_opt<std::int64_t>(kInsertRequest, org_num, target, input.request_type,
                                                  text::trimmed(input.sub_type), *start_at, end_at, work_date,
                                                  duration, text::trimmed(input.reason), status, actor_id, source,
                                                  reference));
    // No returned id means that the reference was already taken and nothing was inserted.
    if (!inserted) {
        TRY(auto existing, tx.query_opt<std::int64_t>(kSelectByReference, org_num, source, reference));
        // The insert met a conflict but the row cannot be read back, for instance because it was
        // deleted in between; there is no id to report.
        if (!existing) return std::unexpected(ApiError{500, kDbFailureMessage});
        return std::unexpected(duplicate_reference(*existing));
    }
    const std::int64_t id = *inserted;
    if (status == "approved") {
        // Shares the transaction of the insert: if the effect fails, the function returns before
        // the commit and the request is not stored either.
        TRY_DO(apply_approved_request(tx, input.request_type, input.sub_type, *start_at, *first, last, org_num,
                                      target));
    }
    TRY_DO(tx.commit());

    // Placed after the commit, so that audit and event name a request that exists.
    records::write_audit(pool, org_num, actor_id, "ta.request.create", id);
    platform_sync::enqueue_open_webhook_event(pool, org_num, "attendance.request.created", id,
                                              Json{{"request_id", id},
                                                   {"request_type", input.request_type},
                                                   {"status", status},
                                                   {"user_id", target},
                                                   {"work_date", work_date}});
    return Json{{"id", id}, {"ok", true}, {"status", status}};
}

}  // namespace tessaro::ta
