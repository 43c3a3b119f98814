/*
 * Records punches made from the browser: an employee's own quick punch and an administrator's
 * make-up punch for somebody else. Both handlers check the caller's rights, fill a NewPunch and
 * pass it to record_punch, then share one step that writes the audit row and builds the answer.
 * They differ in whose punch it is, where its moment comes from, and in the repeat check, which
 * only the quick punch has.
 */
#include "ta_punches/web_punches/web_punches.hpp"

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/intake/punch_intake.hpp"
#include "ta_punches/web_punches/makeup_instant.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kReadonlyPunch{403, "只读角色无法打卡"};
constexpr ApiError kRepeatedQuickPunch{429, "15 秒内已完成打卡，请勿重复提交"};
constexpr std::string_view kWorkbenchLocation = "企业内网 / Web 工作台";

// Only punches with source "web" count, so a terminal punch or a make-up a moment earlier does not
// block a quick punch. The 15 seconds run by the database's clock.
constexpr std::string_view kSelectRecentWebPunch = R"sql(
SELECT EXISTS (SELECT 1 FROM attendance_native.punches
                WHERE org_num = $1::int4 AND user_id = $2::int4 AND source_type = 'web'
                  AND punched_at >= now() - interval '15 seconds')
)sql";

// The read-only flag outweighs everything else: a read-only user of scope 1 is refused even with
// both rules.
bool may_add_makeup(const auth::ResolvedIdentity& who) {
    if (who.readonly) return false;
    return who.scope == 1 || who.scope == 2 || who.has_rule(auth::kRuleSettings) ||
           who.has_rule(auth::kRuleDepartments);
}

// Called once the punch is stored. The result of the audit write is not examined, so the answer
// reports the punch either way.
http::Response stored_answer(const db::DbPool& pool, const auth::ResolvedIdentity& who, std::string_view action,
                             const PunchOutcome& outcome) {
    records::write_audit(pool, who.org_num, who.user_id, action, outcome.punch_id);
    return json_response(punch_outcome_json(outcome));
}

}  // namespace

Result<http::Response> create_quick_punch(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(QuickPunchInput input, http::read_json<QuickPunchInput>(req));
    if (who.readonly) return std::unexpected(kReadonlyPunch);

    NewPunch punch;
    punch.org_num = who.org_num;
    punch.user_id = who.user_id;
    punch.punch_type = input.punch_type.value_or("auto");
    punch.source_type = "web";
    punch.device_name = "Web 考勤工作台";
    punch.verify_mode = "web";
    std::string location = text::trimmed(input.location_text.value_or(""));
    punch.location_text = location.empty() ? std::string(kWorkbenchLocation) : std::move(location);
    punch.note = text::trimmed(input.note.value_or(""));
    punch.auto_confirm_user_signback = input.confirm_signback.value_or(false);

    // Judged once the punch's employee-day lock is held: a quick punch sent twice at once waits for the
    // first and then sees it.
    auto not_repeated = [&](db::Executor& tx) -> Result<void> {
        // Reads through the executor it is handed, not the pool, so that it runs where the lock is
        // held.
        TRY(bool recent, tx.query_one<bool>(kSelectRecentWebPunch, who.org_num, who.user_id));
        if (recent) return std::unexpected(kRepeatedQuickPunch);
        return {};
    };
    TRY(PunchOutcome outcome, record_punch(pool, punch, "", std::nullopt, not_repeated));
    return stored_answer(pool, who, "ta.punch.quick", outcome);
}

Result<http::Response> create_makeup_punch(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(MakeupPunchInput input, http::read_json<MakeupPunchInput>(req));
    if (!may_add_makeup(who)) return std::unexpected(auth::kNoPermission);
    // The general right is not enough; the caller must also be allowed to act for this particular
    // employee.
    TRY_DO(authorize_target_employee(pool, who, input.user_id));
    TRY(std::int64_t moment, makeup_instant(input.work_date, input.time_hm));

    NewPunch punch;
    punch.org_num = who.org_num;
    punch.user_id = input.user_id;
    // The typed local time, not the time of entry: "09:05" becomes minute 545 of the given work
    // date.
    punch.punched_at = moment;
    // Defaults to "in", unlike the quick punch, which defaults to "auto".
    punch.punch_type = input.punch_type.value_or("in");
    punch.source_type = "manual_makeup";
    punch.device_name = "管理员补录 (" + who.display_name + ")";
    punch.verify_mode = "makeup";
    punch.location_text = "后台补签";
    punch.note = text::trimmed(input.note.value_or(""));
    punch.auto_confirm_user_signback = input.auto_confirm_signback.value_or(false);

    TRY(PunchOutcome outcome, record_punch(pool, punch, "", std::nullopt));
    return stored_answer(pool, who, "ta.punch.makeup", outcome);
}

}  // namespace tessaro::ta
