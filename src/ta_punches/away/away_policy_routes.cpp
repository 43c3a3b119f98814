/*
 * Answers the console's reading and saving of the away policy. Reading joins the stored policy,
 * display labels and the possible notice recipients into one answer. Saving loads the old policy,
 * stores the normalised new one, records a revision with both, recomputes recent days and writes
 * the audit entry, in that order. No transaction spans these steps, so each one that succeeds
 * stays in place when a later one fails.
 */
#include "ta_punches/away/away_policy_routes.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/away/away_policy_input.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_punches/rules_publish/rule_revisions.hpp"

namespace tessaro::ta {

namespace {

// Enabled accounts that are not deleted (a null switch counts as enabled), by id, at most 300.
constexpr std::string_view kSelectRecipientCandidates = R"sql(
SELECT a.id, a.username, coalesce(nullif(btrim(coalesce(a.real_name, '')), ''), a.username),
       coalesce(a.user_num, ''), coalesce(d.name, ''), btrim(coalesce(a.dingding_id, '')) <> ''
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.org_num = $1::int4 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0
ORDER BY a.id
LIMIT 300
)sql";

// The employee-days with punches from the cut date on, newest first.
constexpr std::string_view kSelectRecentPunchDays = R"sql(
SELECT user_id, work_date
FROM (SELECT DISTINCT user_id, work_date
      FROM attendance_native.punches
      WHERE org_num = $1::int4 AND work_date >= $2::text) AS days
ORDER BY work_date DESC
LIMIT 2000
)sql";

// Counted back from today with the cut day included: if today is day 20000, the cut is day 19969.
constexpr std::int64_t kRecomputeWindowDays = 31;

// Read-only is tested first and outranks the role level and every rule. Saving is narrower than
// may_read_away: level 1 and the statements rule are not enough here.
bool may_save(const auth::ResolvedIdentity& who) {
    if (who.readonly) return false;
    return who.scope == 2 || who.has_rule(auth::kRuleSettings) || who.has_rule(auth::kRuleSignInReports);
}

// away_policy_rules_json leaves the two notify fields out, so they are added here. The labels are
// the lunch minutes made readable and are derived anew for each answer, not stored.
Json policy_answer(const AwayPolicy& p, Json candidates) {
    Json out = away_policy_rules_json(p);
    out["notify_dingtalk"] = p.notify_dingtalk;
    out["notify_admin_user_ids"] = p.notify_admin_user_ids;
    out["lunch_start_label"] = format_minute_of_day(p.lunch_start_minute);
    out["lunch_end_label"] = format_minute_of_day(p.lunch_end_minute);
    out["admin_candidates"] = std::move(candidates);
    return out;
}

Result<Json> recipient_candidates(const db::DbPool& pool, std::int32_t org_num) {
    // The column types are matched to the select list by position, so a change in one has to be
    // made in the other and in the binding below.
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::string, bool>(
                       kSelectRecipientCandidates, org_num)));
    Json list = Json::array();
    for (auto& [id, username, name, number, department, dingtalk] : rows)
        list.push_back(Json{{"id", id},
                            {"username", std::move(username)},
                            {"name", std::move(name)},
                            {"employee_no", std::move(number)},
                            {"department_name", std::move(department)},
                            {"has_dingtalk", dingtalk}});
    return list;
}

// Each day's own outcome is no concern of the save: a day that fails keeps its stored result until
// something else recomputes it.
Result<void> recompute_recent_days(const db::DbPool& pool, std::int32_t org_num) {
    const std::string cut = day_text(local_day_of(unix_now()) - kRecomputeWindowDays);
    // A failure of this query is returned to the caller, unlike that of a single day below.
    // Without recent punches the list is empty and the function succeeds.
    TRY(auto days, (pool.query<std::int32_t, std::string>(kSelectRecentPunchDays, org_num, cut)));
    for (const auto& [user_id, work_date] : days) (void)recompute_attendance_day(pool, org_num, user_id, work_date);
    return {};
}

}  // namespace

std::string away_policy_revision_summary(const AwayPolicy& saved) {
    return "单次离岗阈值 " + std::to_string(saved.threshold_minutes) + " 分 · 累计阈值 " +
           std::to_string(saved.daily_threshold_minutes) + " 分 · 折返忽略 " +
           std::to_string(saved.bounce_ignore_seconds) + " 秒 · 扣工时: " +
           (saved.deduct_from_work_minutes ? "是" : "否");
}

Result<http::Response> get_away_policy(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    // Refused before the policy and the candidates are queried, so an account without the right
    // causes no read of either.
    if (!may_read_away(who)) return std::unexpected(auth::kNoPermission);
    TRY(AwayPolicy policy, load_away_policy(pool, who.org_num));
    TRY(Json candidates, recipient_candidates(pool, who.org_num));
    return json_response(policy_answer(policy, std::move(candidates)));
}

Result<http::Response> update_away_policy(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    // The body is read before the permission is checked, so a malformed body gets its own error
    // even from an account that may not save.
    TRY(SaveAwayPolicyInput input, http::read_json<SaveAwayPolicyInput>(req));
    if (!may_save(who)) return std::unexpected(auth::kNoPermission);

    // A policy that cannot be read is not overwritten; the one read is the save's "before" state.
    TRY(const AwayPolicy before, load_away_policy(pool, who.org_num));
    // The store, the revision and its summary all take this normalised value, so the history shows
    // what was saved, not what was sent.
    const AwayPolicy saved = normalize_away_policy_input(input);
    TRY_DO(save_away_policy(pool, who.org_num, saved));
    // Every save is a rule revision, also one that changed nothing; its own failure leaves the answer.
    (void)insert_rule_revision(pool, who.org_num, "away_policy", 0, away_policy_revision_summary(saved),
                               away_policy_rules_json(before), away_policy_rules_json(saved), who);
    // Comes after the save because recompute_attendance_day is not handed a policy. If the query
    // for the days fails, the request ends in an error although the policy and its revision are
    // already written, and the audit entry is skipped.
    TRY_DO(recompute_recent_days(pool, who.org_num));
    records::write_audit(pool, who.org_num, who.user_id, "ta.away.policy", who.org_num);
    return json_response(Json{{"ok", true}});
}

}  // namespace tessaro::ta
