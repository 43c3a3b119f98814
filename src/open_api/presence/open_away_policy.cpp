/*
 * Serves the away policy and the away report of the organisation that the call's key belongs to.
 * Each handler passes call.key.org_num to the attendance code and turns the result into an answer
 * or a failure; only the save writes, and it adds the audit row after the policy is stored.
 */
#include "open_api/presence/open_away_policy.hpp"

#include "open_api/presence/presence_ingest.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::open_api::presence {

// The fields are named one by one, so a field added to AwayPolicy stays out of the answer until it
// is listed here.
OpenResult<OpenAnswer> get_open_away_policy_body(const OpenCall& call) {
    auto policy = ta::load_away_policy(call.key.pool, call.key.org_num);
    if (!policy) return std::unexpected(attendance_error(policy.error()));
    const ta::AwayPolicy& p = *policy;
    return OpenAnswer{200, Json{{"ok", true},
                                {"enabled", p.enabled},
                                {"threshold_minutes", p.threshold_minutes},
                                {"min_record_minutes", p.min_record_minutes},
                                {"exclude_lunch_break", p.exclude_lunch_break},
                                {"lunch_start_minute", p.lunch_start_minute},
                                {"lunch_end_minute", p.lunch_end_minute},
                                {"only_during_shift", p.only_during_shift},
                                {"exempt_approved_field", p.exempt_approved_field},
                                {"notify_dingtalk", p.notify_dingtalk},
                                {"notify_admin_user_ids", p.notify_admin_user_ids}}};
}

OpenResult<OpenAnswer> update_open_away_policy_body(const OpenCall& call, ta::SaveAwayPolicyInput input) {
    // The console save's ranges and recipient rule; of the four fields it normalises beyond these, the
    // open save stores none.
    ta::AwayPolicy policy = ta::normalize_away_policy_input(input);
    auto saved = ta::save_away_policy(call.key.pool, call.key.org_num, policy, ta::AwayPolicyWrite::OpenFields);
    // The client gets a fixed text; the message of the database error itself is not passed on.
    if (!saved) return std::unexpected(OpenFailure{500, "DB_ERROR", "数据库错误: " + std::string(kDbFailureMessage)});
    // Reached only when the save succeeded, so a failed save adds no audit row here. The answer
    // does not depend on how this call ends.
    records::write_audit(call.key.pool, call.key.org_num, call.key.identity.user_id, "ta.away.policy", call.key.org_num);
    return OpenAnswer{200, Json{{"ok", true}}};
}

OpenResult<OpenAnswer> get_open_away_report_body(const OpenCall& call, ta::AwayReportQuery query) {
    auto report = ta::build_away_report(call.key.pool, query, ta::DepartmentScope::all(), call.key.org_num);
    if (!report) return std::unexpected(attendance_error(report.error()));
    return OpenAnswer{200, std::move(*report)};
}

}  // namespace tessaro::open_api::presence
