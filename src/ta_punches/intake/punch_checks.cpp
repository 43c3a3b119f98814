/*
 * Reads in one statement what a punch is judged by, then decides whether it is refused, a repeat
 * or free to be stored. punch_facts_statement binds the punch to the query, punch_facts_of decodes
 * the answer into PunchFacts, and load_punch_facts does both for a caller that does not batch the
 * statement. check_punch and is_repeated_capture work on those facts alone, without touching the
 * database, so their verdict holds only while the lock the facts were read under is kept. The
 * facts must come from the same punch and the same moment t.
 */
#include "ta_punches/intake/punch_checks.hpp"

#include <algorithm>
#include <tuple>

#include "ta_punches/lists/list_support.hpp"

namespace tessaro::ta {

namespace {

// $1 org, $2 employee, $3 work date, $4 terminal (may be null), $5 outside event id, $6 given type,
// $7 the punch moment. The group that names the employee beats one that names the department, which
// beats one for everybody; then the lowest id. A repeated capture can only be the latest punch of the
// terminal at or before the moment when it lies within the 10 seconds before it. The lookup by event
// id repeats the condition of the partial index on event ids, so that a plan kept for any id can use
// that index.
constexpr std::string_view kSelectPunchFacts = R"sql(
WITH emp AS (
    SELECT a.real_name, a.username, a.user_num, d.name AS department, a.disable,
           COALESCE(a.department_id, 0) AS department_id
    FROM vorn_common.think_admin a
    LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
    WHERE a.id = $2::int4 AND a.org_num = $1::int4 AND a.is_delete = 0
)
SELECT e.department_id IS NOT NULL, e.real_name, e.username, e.user_num, e.department, e.disable,
       g.allow_web_punch, g.allow_mobile_punch, g.allow_field_punch, g.device_ids,
       v.id IS NOT NULL, v.enabled, v.npu_threshold, v.open_door_on_pass, v.signback_enabled,
       v.signback_voice_template,
       r.id, r.user_id, r.punch_type, r.ts, r.receipt_no, r.payload,
       n.id, n.user_id, n.punch_type, n.ts, n.receipt_no, n.payload,
       EXISTS (SELECT 1 FROM attendance_native.punches p
               WHERE p.org_num = $1::int4 AND p.user_id = $2::int4 AND p.work_date = $3::text)
FROM (SELECT 1) AS one
LEFT JOIN emp e ON true
LEFT JOIN LATERAL (
    SELECT ag.allow_web_punch, ag.allow_mobile_punch, ag.allow_field_punch, ag.device_ids
    FROM attendance_native.attendance_groups ag
    WHERE ag.org_num = $1::int4 AND ag.enabled
      AND ($2::int4 = ANY (ag.user_ids)
           OR (e.department_id > 0 AND e.department_id = ANY (ag.department_ids))
           OR (cardinality(ag.user_ids) = 0 AND cardinality(ag.department_ids) = 0))
    ORDER BY ($2::int4 = ANY (ag.user_ids)) DESC,
             (e.department_id > 0 AND e.department_id = ANY (ag.department_ids)) DESC, ag.id
    LIMIT 1
) g ON true
LEFT JOIN LATERAL (
    SELECT dv.id, dv.enabled, dv.npu_threshold, dv.open_door_on_pass, dv.signback_enabled, dv.signback_voice_template
    FROM attendance_native.devices dv
    WHERE dv.id = $4::int8 AND dv.org_num = $1::int4
) v ON true
LEFT JOIN LATERAL (
    SELECT p.id, p.user_id, p.punch_type, extract(epoch FROM p.punched_at)::int8 AS ts, p.receipt_no,
           p.device_signback_payload::text AS payload
    FROM attendance_native.punches p
    WHERE $5::text <> '' AND p.org_num = $1::int4 AND p.external_event_id = $5::text AND p.external_event_id <> ''
) r ON true
LEFT JOIN LATERAL (
    SELECT p.id, p.user_id, p.punch_type, extract(epoch FROM p.punched_at)::int8 AS ts, p.receipt_no,
           p.device_signback_payload::text AS payload
    FROM attendance_native.punches p
    WHERE $4::int8 IS NOT NULL AND $6::text IN ('in', 'out')
      AND p.org_num = $1::int4 AND p.user_id = $2::int4 AND p.device_id = $4::int8
      AND p.punched_at <= to_timestamp($7::float8) AND p.punched_at >= to_timestamp($7::float8 - 10)
    ORDER BY p.punched_at DESC, p.id DESC
    LIMIT 1
) n ON true
)sql";

constexpr ApiError kEmployeeMissing{404, "员工不存在或已离职"};
constexpr ApiError kAccountDisabled{403, "该员工账号已停用，无法打卡"};
constexpr ApiError kMobileOff{403, "所属考勤组未开启移动端打卡"};
constexpr ApiError kWebOff{403, "所属考勤组未开启 Web 网页打卡"};
constexpr ApiError kFieldOff{403, "所属考勤组未开启外勤打卡"};
constexpr ApiError kDeviceNotInGroup{403, "该考勤设备未授权给员工所属考勤组"};
constexpr ApiError kDeviceMissing{404, "考勤设备不存在"};
constexpr ApiError kDeviceDisabled{403, "考勤设备已停用"};
constexpr ApiError kBelowThreshold{403, "人脸识别置信度低于设备安全阈值，已拒绝打卡"};

using OptInt = std::optional<std::int32_t>;
using OptLong = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;
using OptBool = std::optional<bool>;

// A lateral join without a match gives nulls in all its columns, so a null id means there is no
// such punch.
std::optional<StoredPunch> stored_punch_of(const OptLong& id, const OptInt& user_id, const OptText& type,
                                           const OptLong& ts, const OptText& receipt, const OptText& payload) {
    if (!id) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value instead of a throw, and one
    // unreadable payload cannot stop the punch from being answered.
    Json signback = Json::parse(payload.value_or("{}"), nullptr, false);
    if (signback.is_discarded()) signback = Json::object();
    return StoredPunch{*id, user_id.value_or(0), type.value_or(""), ts.value_or(0), receipt.value_or(""),
                       std::move(signback)};
}

}  // namespace

// The arguments fill $1 to $7 by position and must change together with the query. The type goes
// in as given, before a direction is chosen, so an "auto" punch finds no last capture. The event
// id is a parameter of its own because the query compares it as it stands and the caller has
// trimmed it.
db::Statement punch_facts_statement(const NewPunch& punch, std::string_view work_date, std::int64_t t,
                                    std::string_view external_event_id) {
    return db::statement(kSelectPunchFacts, punch.org_num, punch.user_id, work_date, punch.device_id,
                         external_event_id, punch.punch_type, t);
}

// Sends the read alone, for when something must run between taking the lock and reading, as an
// admission rule does in record_punch_in.
Result<PunchFacts> load_punch_facts(db::Executor& tx, const NewPunch& punch, std::string_view work_date,
                                    std::int64_t t, std::string_view external_event_id) {
    db::Statement read = punch_facts_statement(punch, work_date, t, external_event_id);
    return punch_facts_of(tx.run(read.sql, read.params));
}

Result<PunchFacts> punch_facts_of(const db::DbResult<db::Rows>& result) {
    // The query left-joins everything to a constant row, so an unknown employee still gives a row.
    // Types match the select list by position; the plain bools are the IS NOT NULL and EXISTS
    // columns, which cannot be null.
    TRY(auto row, (db::Executor::one_row<bool, OptText, OptText, OptText, OptText, OptInt, OptBool, OptBool, OptBool,
                                         std::optional<std::vector<std::int64_t>>, bool, OptBool, std::optional<float>,
                                         OptBool, OptBool, OptText, OptLong, OptInt, OptText, OptLong, OptText, OptText,
                                         OptLong, OptInt, OptText, OptLong, OptText, OptText, bool>(result)));
    auto& [found, real_name, username, user_num, department, disable, web, mobile, field, devices, device_found,
           device_enabled, threshold, open_door, signback_enabled, voice, r_id, r_user, r_type, r_ts, r_receipt,
           r_payload, n_id, n_user, n_type, n_ts, n_receipt, n_payload, day_has_punch] = row;
    PunchFacts f;
    // The query coalesces the department id to 0, so a null there means no employee row, not an
    // employee without a department.
    f.employee_found = found;
    f.display_name = employee_display_name(real_name, username);
    f.employee_no = user_num.value_or("");
    f.department = department.value_or("");
    f.disable = disable.value_or(1);
    f.allow_web = web.value_or(true);
    f.allow_mobile = mobile.value_or(true);
    f.allow_field = field.value_or(true);
    f.group_devices = devices.value_or(std::vector<std::int64_t>{});
    f.device_found = device_found;
    // A null refuses the terminal here, whereas a null group switch above permits the channel.
    f.device_enabled = device_enabled.value_or(false);
    f.npu_threshold = threshold.value_or(0.0f);
    f.device_display = TerminalDisplay{open_door.value_or(false), signback_enabled.value_or(true), voice.value_or("")};
    f.replay = stored_punch_of(r_id, r_user, r_type, r_ts, r_receipt, r_payload);
    f.last_capture = stored_punch_of(n_id, n_user, n_type, n_ts, n_receipt, n_payload);
    f.day_has_punch = day_has_punch;
    return f;
}

Result<std::optional<TerminalDisplay>> check_punch(const PunchFacts& f, const NewPunch& p) {
    // This has to come first: the other facts of an unknown employee are defaults, such as disable
    // 1, which would pass the account check.
    if (!f.employee_found) return std::unexpected(kEmployeeMissing);
    // A make-up punch is entered by an administrator for the employee: account state and group
    // channels do not apply, the terminal it names still must be usable.
    if (p.source_type != "manual_makeup") {
        if (f.disable == 0) return std::unexpected(kAccountDisabled);
        // Source and type are tested apart, so a "field" punch sent from "mobile" needs both
        // switches on.
        if (p.source_type == "mobile" && !f.allow_mobile) return std::unexpected(kMobileOff);
        if (p.source_type == "web" && !f.allow_web) return std::unexpected(kWebOff);
        if (p.punch_type == "field" && !f.allow_field) return std::unexpected(kFieldOff);
        // An empty list admits any terminal. With 3 and 7 listed, terminal 5 is refused here,
        // before the checks on whether it exists or is enabled.
        if (p.device_id && !f.group_devices.empty() &&
            std::find(f.group_devices.begin(), f.group_devices.end(), *p.device_id) == f.group_devices.end())
            return std::unexpected(kDeviceNotInGroup);
    }
    // No terminal is a success with an empty optional, not a refusal. The checks from here on
    // cover make-up punches too.
    if (!p.device_id) return std::optional<TerminalDisplay>();
    if (!f.device_found) return std::unexpected(kDeviceMissing);
    if (!f.device_enabled) return std::unexpected(kDeviceDisabled);
    // Only a confidence that was sent is compared, and equality passes: against 0.5, a value of
    // 0.5 is accepted and 0.25 refused.
    if (p.confidence && *p.confidence < f.npu_threshold) return std::unexpected(kBelowThreshold);
    return std::optional<TerminalDisplay>(f.device_display);
}

bool is_repeated_capture(const PunchFacts& f, const NewPunch& p, std::int64_t t) {
    if (!p.device_id || (p.punch_type != "in" && p.punch_type != "out") || !f.last_capture) return false;
    // The read gives only captures from t - 10 to t. After an "in" at 1000, an "in" at 1010 is a
    // repeat and one at 1011 is not. If an "out" was stored at 1005, an "in" at 1008 is new,
    // because the latest capture is then the "out".
    std::int64_t gap = t - f.last_capture->punched_at;
    return f.last_capture->punch_type == p.punch_type && gap >= -10 && gap <= 10;
}

}  // namespace tessaro::ta
