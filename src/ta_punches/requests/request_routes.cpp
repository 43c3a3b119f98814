/*
 * Handles the filing, listing and review of attendance requests over HTTP. A handler resolves the
 * session identity first, then reads its input and checks the caller's rights. Filing settles
 * whose request it is and whether it may be approved at once, and leaves checks and storage to
 * submit_attendance_request. Listing turns the caller's scope into optional SQL parameters. A
 * review stores the decision and its effect in one transaction, and writes the audit row and the
 * outbound event after the commit.
 */
#include "ta_punches/requests/request_routes.hpp"

#include <algorithm>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/hours.hpp"
#include "ta_punches/requests/request_apply.hpp"
#include "ta_punches/requests/request_input.hpp"
#include "ta_punches/requests/request_submit.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kReadonlyFiling{403, "只读角色无法提交假勤申请"};
constexpr ApiError kNoFilingForOthers{403, "无权代其他员工发起假勤申请"};
constexpr ApiError kRequestMissing{404, "审批单不存在"};
constexpr ApiError kAlreadyDecided{409, "该审批单已处理"};
constexpr ApiError kDecidedMeanwhile{409, "该审批单已被其他人处理"};
constexpr ApiError kOwnRequest{403, "不允许审批本人提交的假勤申请，请由其他审批人处理"};
// Held without the brackets, so that a note which already carries these words in any form is
// recognised and not marked twice.
constexpr std::string_view kSoleReviewerMark = "唯一审批人自审";

// Deleted employees stay listed; a department list also passes the caller's own requests.
constexpr std::string_view kSelectRequests = R"sql(
SELECT r.id, r.user_id, a.username, coalesce(nullif(btrim(coalesce(a.real_name, '')), ''), a.username),
       coalesce(a.user_num, ''), coalesce(d.name, ''), r.request_type, r.sub_type, r.work_date,
       to_char(r.start_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI'),
       to_char(r.end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI'),
       to_char(r.end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD'),
       r.duration_hours::float8, r.reason, r.status, r.review_note,
       coalesce(nullif(btrim(coalesce(v.real_name, '')), ''), v.username, ''),
       (r.reviewer_id IS NOT NULL AND r.reviewer_id = r.user_id),
       to_char(r.created_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI'),
       r.external_source, r.external_ref_id, r.template_label, r.process_code
FROM attendance_native.requests r
JOIN vorn_common.think_admin a ON a.id = r.user_id
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
LEFT JOIN vorn_common.think_admin v ON v.id = r.reviewer_id
WHERE r.org_num = $1::int4
  AND ($2::int4 IS NULL OR r.user_id = $2::int4)
  AND ($3::int4[] IS NULL OR r.user_id = $4::int4 OR a.department_id = ANY ($3::int4[]))
  AND ($5::text IS NULL OR r.status = $5::text)
  AND ($6::text IS NULL OR r.request_type = $6::text)
ORDER BY r.id DESC
LIMIT 200
)sql";

// A request of another organisation yields no row and is answered as missing. The start comes back
// as whole Unix seconds, the end only as its date at UTC+8. The column order must match the type
// list in review_request.
constexpr std::string_view kSelectRequest = R"sql(
SELECT user_id, request_type, sub_type, work_date, to_char(end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD'),
       floor(extract(epoch FROM start_at))::int8, status
FROM attendance_native.requests WHERE id = $1::int8 AND org_num = $2::int4
)sql";

// Counts the accounts, other than $2, that could decide instead. An account whose `disable` is 0
// is left out, while a null is read as 1 and counts. Its group must belong to the same
// organisation, have status 1, and carry view_permissions 2 or audit_auth 1.
constexpr std::string_view kCountOtherReviewers = R"sql(
SELECT count(*) FROM vorn_common.think_admin a
JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num
WHERE a.org_num = $1::int4 AND a.id <> $2::int4 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0
  AND g.status = 1 AND (coalesce(g.view_permissions, 0) = 2 OR coalesce(g.audit_auth, 0) = 1)
)sql";

// Only a pending request is decided: of two reviewers at once, the second finds no row to change.
constexpr std::string_view kDecide = R"sql(
UPDATE attendance_native.requests
SET status = $3, reviewer_id = $4::int4, reviewed_at = now(), review_note = $5, updated_at = now()
WHERE id = $1::int8 AND org_num = $2::int4 AND status = 'pending'
)sql";

// An empty filter becomes SQL NULL, which the list query reads as "no filter"; passed on as it is,
// it would match only rows whose column is empty.
std::optional<std::string> nonempty(const std::optional<std::string>& v) {
    if (!v || v->empty()) return std::nullopt;
    return v;
}

// Marks the note of a self-decided request. An empty note becomes the mark alone, "ok" becomes "ok
// [唯一审批人自审]", and a note that already holds the words is kept unchanged.
std::string sole_reviewer_note(const std::string& note) {
    if (note.empty()) return "[唯一审批人自审]";
    if (note.find(kSoleReviewerMark) != std::string::npos) return note;
    return note + " [唯一审批人自审]";
}

struct StoredRequest {
    std::int32_t user_id = 0;
    std::string request_type, sub_type, work_date, end_date;
    // Unix seconds, passed on to apply_approved_request; work_date and end_date are still text and
    // are parsed only on approval.
    std::int64_t start_at = 0;
    std::string status;
};

}  // namespace

// The body is read before the read-only check, so a malformed body is refused for its form even
// when the caller may not file at all.
Result<http::Response> create_request(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(CreateRequestInput input, http::read_json<CreateRequestInput>(req));
    if (who.readonly) return std::unexpected(kReadonlyFiling);
    // Naming oneself in user_id is the same as leaving it out: both count as an own request and
    // skip the checks for filing on behalf of others.
    const std::int32_t target = input.user_id.value_or(who.user_id);
    const bool for_other = target != who.user_id;
    if (for_other) {
        // This first gate asks whether the caller may file for others at all; the call below then
        // decides about this particular employee.
        if (who.scope != 1 && who.scope != 2 && !who.has_rule(auth::kRuleSettings) &&
            !who.has_rule(auth::kRuleUserManagement))
            return std::unexpected(kNoFilingForOthers);
        TRY_DO(authorize_target_employee(pool, who, target));
    }
    // An own request cannot be approved at filing, whatever the caller's role. Role level 1 may
    // pass the gate above and file for others, yet needs kRuleSettings to approve at once.
    const bool may_auto_approve = for_other && (who.scope == 2 || who.has_rule(auth::kRuleSettings));
    // The wish for immediate approval is dropped rather than refused, so the request is still
    // filed and waits as pending.
    if (!may_auto_approve) input.auto_approve = false;
    input.user_id = target;
    TRY(Json answer, submit_attendance_request(pool, input, who.org_num, who.user_id, may_auto_approve));
    return json_response(answer);
}

// Narrows the list by two optional values, an employee and a set of departments. One that stays
// unset is bound as NULL and switches its condition off in the query.
Result<http::Response> list_requests(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(RequestListQuery query, http::read_query<RequestListQuery>(req));
    std::optional<std::int32_t> only_user;
    std::optional<std::vector<std::int32_t>> departments;
    if (query.mine.value_or(false)) {
        // The caller's own requests need no department scope, so it is not resolved on this path.
        only_user = who.user_id;
    } else {
        TRY(DepartmentScope scope, resolve_department_scope(pool, who));
        // A scope of neither kind tested here leaves both values unset, and the list then covers
        // the whole organisation.
        if (scope.kind == DepartmentScope::Kind::SelfOnly) only_user = who.user_id;
        if (scope.kind == DepartmentScope::Kind::Departments) departments = std::move(scope.departments);
    }
    // The parameters are positional. The caller's id is passed as $4 besides only_user, because a
    // department list must also let the caller's own requests through.
    TRY(auto rows, (pool.query<std::int64_t, std::int32_t, std::string, std::string, std::string, std::string,
                               std::string, std::string, std::string, std::string, std::string, std::string, double,
                               std::string, std::string, std::string, std::string, bool, std::string, std::string,
                               std::string, std::string, std::string>(
                       kSelectRequests, who.org_num, only_user, departments, who.user_id, nonempty(query.status),
                       nonempty(query.request_type))));
    // Starts as an array, so that a list without rows is answered as [] and not as null.
    Json items = Json::array();
    // The names bind by position to the columns of kSelectRequests. Many neighbours are strings,
    // so a changed column order would compile and put values under the wrong keys.
    for (auto& [id, user_id, username, user_name, employee_no, department, type, sub_type, work_date, start_local,
                end_local, end_date, hours, reason, status, review_note, reviewer, self_approved, created, source,
                reference, template_label, process_code] : rows) {
        items.push_back(Json{{"created_local", created},
                             {"department_name", department},
                             {"duration_hours", hours_one_decimal(hours)},
                             {"employee_no", employee_no},
                             {"end_date", end_date},
                             {"end_local", end_local},
                             {"external_ref_id", reference},
                             {"external_source", source},
                             {"id", id},
                             {"process_code", process_code},
                             {"reason", reason},
                             {"request_type", type},
                             {"review_note", review_note},
                             {"reviewer_name", reviewer},
                             {"self_approved", self_approved},
                             {"start_local", start_local},
                             {"status", status},
                             {"sub_type", sub_type},
                             {"template_label", template_label},
                             {"user_id", user_id},
                             {"user_name", user_name},
                             {"username", username},
                             {"work_date", work_date}});
    }
    return json_response(Json{{"items", std::move(items)}});
}

// Checks run from the caller's right, through the request's existence and state, to the employee's
// scope and self-review; the database is changed only after all of them pass.
Result<http::Response> review_request(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(ReviewRequestInput input, http::read_json<ReviewRequestInput>(req));
    // Tested before the request is looked up, so a caller without the right gets the same answer
    // whether or not the id exists.
    if (who.readonly || !(who.scope == 2 || who.audit || who.has_rule(auth::kRuleSettings)))
        return std::unexpected(auth::kNoPermission);

    TRY(auto row, (pool.query_opt<std::int32_t, std::string, std::string, std::string, std::string, std::int64_t,
                                  std::string>(kSelectRequest, id, who.org_num)));
    if (!row) return std::unexpected(kRequestMissing);
    auto& [user_id, type, sub_type, work_date, end_date, start_at, status] = *row;
    StoredRequest r{user_id, std::move(type), std::move(sub_type), std::move(work_date), std::move(end_date),
                    start_at, std::move(status)};
    // Answers the common case early. It does not settle a race: another reviewer may decide after
    // this read, which the status condition in kDecide catches.
    if (r.status != "pending") return std::unexpected(kAlreadyDecided);
    // Has to follow the lookup, since the employee is known only from the stored row.
    TRY_DO(authorize_target_employee(pool, who, r.user_id));

    const std::string new_status = input.approve ? "approved" : "rejected";
    std::string note = text::trimmed(input.note);
    bool sole_reviewer = false;
    if (r.user_id == who.user_id) {
        // Counted only for an own request. One other eligible account is enough to refuse; with
        // none, the decision goes ahead and is marked in the note, the event and the answer.
        TRY(std::int64_t others, pool.query_one<std::int64_t>(kCountOtherReviewers, who.org_num, who.user_id));
        if (others > 0) return std::unexpected(kOwnRequest);
        sole_reviewer = true;
        note = sole_reviewer_note(note);
    }

    TRY(db::Tx tx, pool.begin());
    TRY(std::uint64_t changed, tx.exec(kDecide, id, who.org_num, new_status, who.user_id, note));
    // The row was pending when read above, so no changed row means that it was decided in between.
    // Returning here leaves the transaction uncommitted.
    if (changed == 0) return std::unexpected(kDecidedMeanwhile);
    if (input.approve) {
        if (const auto first = parse_ymd_date(r.work_date)) {
            const auto end = parse_ymd_date(r.end_date);
            // A missing, unreadable or earlier end date falls back to the first day, so the range
            // is not reversed: first 2024-05-03 with end 2024-05-02 gives 2024-05-03 for both.
            const LocalDate last = end ? std::max(*first, *end) : *first;
            // Runs on the transaction of the decision; an error returns before the commit, so no
            // approval is stored without its effect.
            TRY_DO(apply_approved_request(tx, r.request_type, r.sub_type, r.start_at, *first, last, who.org_num,
                                          r.user_id));
        }
    }
    TRY_DO(tx.commit());

    // Audit and event come after the commit, so neither reports a decision that was not stored.
    // Their outcome does not change the answer.
    records::write_audit(pool, who.org_num, who.user_id, input.approve ? "ta.request.approve" : "ta.request.reject",
                         id);
    platform_sync::enqueue_open_webhook_event(pool, who.org_num, "attendance.request.reviewed", id,
                                              Json{{"request_id", id},
                                                   {"request_type", r.request_type},
                                                   {"reviewer_id", who.user_id},
                                                   {"self_approved_sole_reviewer", sole_reviewer},
                                                   {"status", new_status},
                                                   {"user_id", r.user_id},
                                                   {"work_date", r.work_date}});
    return json_response(Json{{"ok", true}, {"self_approved_sole_reviewer", sole_reviewer}, {"status", new_status}});
}

}  // namespace tessaro::ta
