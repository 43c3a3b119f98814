/*
 * Builds the rules centre answer in two stages: five reads scoped to one organisation, then pure
 * functions that turn the rows into JSON. A read that fails ends the call with its error, so no
 * partial answer is sent. The default shift is picked once and handed to both the cards and the
 * warnings, which keeps the two consistent. The cards also quote two settings of the first group
 * listed, while the warnings compare the shift and away policy with the device counts.
 */
#include "ta_punches/rules_center/rules_center.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db/column_groups.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_shifts/mod/group_listing.hpp"
#include "ta_shifts/mod/shift_list.hpp"

namespace tessaro::ta {

namespace {

// Columns are read by position: the listing's columns come first, then the five of GroupOwnColumns
// in the same order as here. Changing one side means changing the other. The order by id also
// decides which group becomes the reference for the cards.
constexpr std::string_view kSelectGroups = "SELECT " TESSARO_GROUP_LISTING_COLUMNS R"sql(,
       g.require_signback, g.skip_holidays, g.enabled, g.signback_mode, g.absent_review_mode
)sql" TESSARO_GROUP_LISTING_FROM R"sql(
WHERE g.org_num = $1::int4
ORDER BY g.id
)sql";
// The listing, then the group's sign-back flag, holidays, switch, sign-back mode and absence review.
using GroupOwnColumns = std::tuple<bool, bool, bool, std::string, std::string>;
using GroupRow = db::JoinedColumns<GroupListingColumns, GroupOwnColumns>;

// All devices, the enabled entry ("in", "both") and the enabled exit ("out", "both") devices.
constexpr std::string_view kCountDevices = R"sql(
SELECT count(*),
       count(*) FILTER (WHERE enabled AND direction IN ('in', 'both')),
       count(*) FILTER (WHERE enabled AND direction IN ('out', 'both'))
FROM attendance_native.devices
WHERE org_num = $1::int4
)sql";

// The database formats the lock time as Shanghai wall-clock text, so all three columns are read as
// strings and go into the answer unchanged.
constexpr std::string_view kSelectLocks = R"sql(
SELECT year_month, note, to_char(locked_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI')
FROM attendance_native.period_locks
WHERE org_num = $1::int4
ORDER BY year_month DESC
LIMIT 24
)sql";

// The settings of the reference group that the cards put into words. An organisation without
// groups has none, and cards_of then uses its own defaults.
struct GroupSettings {
    std::string signback_mode;
    std::string absent_review_mode;
};

// The total includes disabled devices, while the other two count enabled ones only. A "both"
// device counts on each side, so a single enabled one gives 1, 1 and 1, and entry plus exit can
// exceed the total.
struct DeviceCounts {
    std::int64_t total = 0;
    std::int64_t entry = 0;
    std::int64_t exit = 0;
};

std::string num(std::int64_t v) { return std::to_string(v); }

// The first shift that is enabled and the default, else the first enabled one.
const ShiftRow* default_shift_of(const std::vector<ShiftRow>& shifts) {
    // Two passes, so an enabled default further down the list wins over an enabled shift before
    // it, and a disabled default is passed over. The result points into the caller's vector and is
    // valid only as long as that vector is unchanged.
    for (const auto& s : shifts)
        if (s.enabled && s.is_default) return &s;
    for (const auto& s : shifts)
        if (s.enabled) return &s;
    // Null leads to the fallback sentence in the cards and to the no_default_shift warning.
    return nullptr;
}

// The policy's rule fields and whether its alerts go to DingTalk.
Json policy_json(const AwayPolicy& p) {
    Json out = away_policy_rules_json(p);
    out["notify_dingtalk"] = p.notify_dingtalk;
    return out;
}

Json warning(std::string_view level, std::string_view code, std::string_view title, std::string detail) {
    return Json{{"level", level}, {"code", code}, {"title", title}, {"detail", std::move(detail)}};
}

// The checks are independent, so several warnings can appear together, in this order, and the
// array is empty when none applies. An organisation with no devices at all gets neither of the
// device warnings.
Json warnings_of(const ShiftRow* shift, const AwayPolicy& policy, const DeviceCounts& devices) {
    Json out = Json::array();
    if (!shift)
        out.push_back(warning("danger", "no_default_shift", "未启用默认班次",
                              "未排班员工将回退到系统内置白班（09:00–18:00），建议至少启用一个默认班次。"));
    // Disabled devices still count in the total: with one enabled "in" and one disabled "out"
    // device the counts are 2, 1 and 0, and the warning is given.
    if (shift && shift->require_sign_out && devices.total > 0 && devices.exit == 0)
        out.push_back(warning("warning", "require_sign_out_without_exit_device",
                              "已要求下班签退，但暂无启用的出口/双向设备",
                              "若员工无法使用 Web/移动端签退，下班后可能大面积标记「缺下班卡」。"
                              "请在设备管理核对方向或在班次中关闭强签退。"));
    // Either missing side is enough. Three enabled "in" devices give entry 3 and exit 0 and are
    // reported, while one enabled "both" device covers both sides.
    if (policy.enabled && devices.total > 0 && (devices.entry == 0 || devices.exit == 0))
        out.push_back(warning("warning", "away_missing_bidirectional_devices", "班内离岗检测需要成对进/出口设备",
                              "当前启用入口设备 " + num(devices.entry) + " 台、出口设备 " + num(devices.exit) +
                                  " 台；缺少返岗入口会导致离岗无法自动闭环。"));
    // An empty window such as 720 to 720 is reported as well as a reversed one. The check does not
    // depend on the policy being enabled.
    if (policy.exclude_lunch_break && policy.lunch_end_minute <= policy.lunch_start_minute)
        out.push_back(warning("danger", "invalid_lunch_window", "午休排除区间配置无效",
                              "午休结束时间必须晚于开始时间，否则无法自动扣除午休时段。"));
    return out;
}

// The last sentence covers "span" and every mode not named above it.
std::string work_hours_text(std::string_view mode) {
    if (mode == "shift_minus_absence") return "应勤工时减缺席";
    if (mode == "presence_sum") return "在岗分段累计（仅统计在公司内时段）";
    return "首末打卡跨度减休息";
}

// The last sentence stands for "daily", which cards_of passes when there is no group, and for
// every other unnamed mode.
std::string signback_text(std::string_view mode) {
    if (mode == "abnormal_only") return "仅异常日结需员工/主管回签确认";
    if (mode == "off") return "关闭回签（适合自动人脸考勤无人工确认场景）";
    return "按日结全量回签确认（结果变更自动失效重签）";
}

Json card(std::string_view key, std::string_view title, std::vector<std::string> lines) {
    return Json{{"key", key}, {"title", title}, {"lines", std::move(lines)}};
}

// Three cards are returned in a fixed order whatever is missing: a null shift changes the first
// card to the fallback sentence, and a missing reference group changes the wording of the absence
// and sign-back rules.
Json cards_of(const ShiftRow* shift, const std::optional<GroupSettings>& reference, const AwayPolicy& p,
              std::size_t lock_count) {
    std::vector<std::string> work;
    if (shift) {
        // Only the exact value "review" selects the manual review wording; without a group the
        // card says that absence is recorded automatically.
        const bool review = reference && reference->absent_review_mode == "review";
        work.push_back("默认班次：" + shift->name + "（" + shift->start_label() + "–" + shift->end_label() + "，午休 " +
                       num(shift->break_minutes) + " 分钟）");
        work.push_back("迟到宽限 " + num(shift->grace_late_minutes) + " 分钟 · 早退宽限 " +
                       num(shift->grace_early_minutes) + " 分钟 · 迟到 ≥ " + num(shift->absent_after_minutes) +
                       " 分钟" + (review ? "记疑似旷工待人工复核" : "自动记旷工"));
        work.push_back("工时口径：" + work_hours_text(p.work_hours_mode) +
                       (p.deduct_from_work_minutes ? "（自动扣除班内未豁免离岗时长）" : "（离岗独立展示，不自动扣工时）"));
    } else {
        // These figures are literal text, like the hours in the no_default_shift warning. They are
        // not read from a rule, so a change to the fallback shift has to be repeated in both
        // places.
        work.push_back("使用系统兜底白班（09:00–18:00，迟到宽限 10 分，旷工线 120 分）");
    }

    std::vector<std::string> away;
    // A daily threshold below 1 reads as switched off: 0 gives the "not enabled" wording, 60 gives
    // a limit of 60 minutes.
    away.push_back("单次离岗异常阈值：" + num(p.threshold_minutes) + " 分钟" +
                   (p.daily_threshold_minutes < 1
                        ? std::string(" · 未启用单日累计阈值")
                        : " · 单日累计异常阈值：" + num(p.daily_threshold_minutes) + " 分钟"));
    // Only the number of seconds comes from the policy; the part about folding repeated captures
    // is constant.
    away.push_back("相机去噪：连续同向抓拍自动折叠保留首次起点 · ≤ " + num(p.bounce_ignore_seconds) +
                   " 秒短时折返忽略不计离岗（保留原始证据）");
    std::string lunch = p.exclude_lunch_break ? "午休 " + format_minute_of_day(p.lunch_start_minute) + "-" +
                                                    format_minute_of_day(p.lunch_end_minute) + " 不计离岗"
                                              : std::string("不排除午休");
    away.push_back("自动排除：" + lunch + " · " +
                   (p.exempt_approved_field ? "已审批请假/外出/出差自动豁免" : "审批单不豁免离岗"));

    std::vector<std::string> signback;
    signback.push_back("回签策略：" + signback_text(reference ? reference->signback_mode : "daily"));
    signback.push_back("已封账月份：" + num(static_cast<std::int64_t>(lock_count)) +
                       " 个（封账后自动重算不会覆盖历史月结）");
    signback.push_back("规则修改自动留痕快照，支持一键回滚与零落库草稿试算");

    Json cards = Json::array();
    cards.push_back(card("work_time", "工作时间与考勤判定", std::move(work)));
    cards.push_back(card("away_policy", "班内离岗与去噪规则", std::move(away)));
    cards.push_back(card("signback_lock", "回签确认与月度封账", std::move(signback)));
    return cards;
}

// The keys inside the shift, policy and group parts are spelled like the fields of ShiftOverride
// and PolicyOverride, so a renamed setting has to be changed here too.
Json template_of(std::string_view key, std::string_view name, std::string_view desc, Json shift, Json policy,
                 Json group) {
    return Json{{"key", key},           {"name", name},   {"desc", desc}, {"shift", std::move(shift)},
                {"policy", std::move(policy)}, {"group", std::move(group)}};
}

// Start and end are minutes of the day. The overnight preset passes 1320, 360 and true: 22:00 to
// 06:00 of the next day, 360 + 1440 - 1320 = 480 minutes. The integers are positional, so a
// swapped pair would still compile.
Json template_shift(int start, int end, bool crosses, int brk, int late, int early, int absent, int flexible) {
    return Json{{"start_minute", start},       {"end_minute", end},         {"crosses_midnight", crosses},
                {"break_minutes", brk},        {"grace_late_minutes", late}, {"grace_early_minutes", early},
                {"absent_after_minutes", absent}, {"flexible_minutes", flexible}, {"require_sign_out", true}};
}

// The lunch window is fixed at 720 to 810, that is 12:00 to 13:30, the same 90 minutes as the
// break of the two daytime presets. It stays in the object when lunch is false, as in the
// overnight preset.
Json template_policy(int threshold, int daily, int bounce, bool lunch, bool deduct, std::string_view mode) {
    return Json{{"enabled", true},
                {"threshold_minutes", threshold},
                {"daily_threshold_minutes", daily},
                {"bounce_ignore_seconds", bounce},
                {"exclude_lunch_break", lunch},
                {"lunch_start_minute", 720},
                {"lunch_end_minute", 810},
                {"only_during_shift", true},
                {"exempt_approved_field", true},
                {"deduct_from_work_minutes", deduct},
                {"work_hours_mode", mode}};
}

Json template_group(std::string_view signback, std::string_view review) {
    return Json{{"signback_mode", signback}, {"absent_review_mode", review}};
}

// Constant data for the console; nothing here applies them.
const Json& preset_templates() {
    // Built on the first call and shared by later ones. It is const, and the answer receives a
    // copy.
    static const Json templates = Json::array({
        template_of("fixed_day", "固定白班标准模板",
                    "适用于 09:00–18:00 坐班办公，含午休排除、30 秒折返去噪、15 分钟离岗异常与疑似旷工复核。",
                    template_shift(540, 1080, false, 90, 10, 5, 120, 0), template_policy(15, 60, 30, true, false, "span"),
                    template_group("abnormal_only", "review")),
        template_of("overnight_shift", "工厂/安保跨夜轮班模板",
                    "适用于 22:00–次日 06:00 跨夜排班，严格离岗扣工时、开启单次 10 分钟离岗告警与每日回签。",
                    template_shift(1320, 360, true, 60, 5, 5, 60, 0),
                    template_policy(10, 30, 30, false, true, "presence_sum"), template_group("daily", "auto")),
        template_of("flexible_office", "研发/弹性办公模板",
                    "适用于 09:00–18:00 弹性 60 分钟到岗，放宽离岗至 30 分钟，关闭全员强制回签减少打扰。",
                    template_shift(540, 1080, false, 90, 10, 10, 180, 60),
                    template_policy(30, 90, 45, true, false, "span"), template_group("off", "review")),
    });
    return templates;
}

}  // namespace

// Every read is bound to the org_num of the resolved identity, so the caller sees one organisation
// only.
Result<Json> get_rules_center(const db::DbPool& pool, const auth::ResolvedIdentity& who) {
    TRY(std::vector<ShiftRow> shifts, list_shifts(pool, who.org_num));
    TRY(AwayPolicy policy, load_away_policy(pool, who.org_num));
    TRY(std::vector<GroupRow> group_rows, db::RowQuery<GroupRow>::all(pool, kSelectGroups, who.org_num));
    // The extra parentheses keep the commas between the template arguments from splitting the
    // macro's arguments; the next read needs them for the same reason.
    TRY(auto device_row, (pool.query_one<std::int64_t, std::int64_t, std::int64_t>(kCountDevices, who.org_num)));
    TRY(auto locks, (pool.query<std::string, std::string, std::string>(kSelectLocks, who.org_num)));

    Json groups = Json::array();
    std::optional<GroupSettings> reference;
    for (GroupRow& row : group_rows) {
        // The row is moved from twice, each time for a different range of columns: here those
        // after the listing's, further down those from 0. The second call relies on the first
        // leaving the listing columns in place.
        auto [require_signback, skip_holidays, enabled, mode, review] =
            db::column_group<GroupOwnColumns, std::tuple_size_v<GroupListingColumns>>(std::move(row));
        // Copies the two texts of the group with the lowest id, and has to run before they are
        // moved into the JSON below. The group's enabled flag plays no part.
        if (!reference) reference = GroupSettings{mode, review};
        Json group = group_listing_json(db::column_group<GroupListingColumns, 0>(std::move(row)));
        group.update(Json{{"require_signback", require_signback},
                          {"skip_holidays", skip_holidays},
                          {"enabled", enabled},
                          {"signback_mode", std::move(mode)},
                          {"absent_review_mode", std::move(review)}});
        groups.push_back(std::move(group));
    }
    // A count without grouping yields one row even for an organisation with no devices, so that
    // case arrives as three zeros. The order follows the select list.
    DeviceCounts devices{std::get<0>(device_row), std::get<1>(device_row), std::get<2>(device_row)};
    Json period_locks = Json::array();
    for (auto& [month, note, at] : locks)
        period_locks.push_back(Json{{"year_month", month}, {"note", note}, {"locked_at", at}});

    // This points into shifts, which must not be modified from here until the answer is built.
    const ShiftRow* shift = default_shift_of(shifts);
    return Json{{"shifts", shift_rows_json(shifts)},
                {"groups", std::move(groups)},
                {"away_policy", policy_json(policy)},
                {"plain_cards", cards_of(shift, reference, policy, locks.size())},
                {"templates", preset_templates()},
                {"warnings", warnings_of(shift, policy, devices)},
                {"period_locks", std::move(period_locks)}};
}

// The identity is resolved first, so a request without a valid session is refused before any of
// the rule reads. The request supplies no parameters of its own to the answer.
Result<http::Response> get_rules_center_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(Json answer, get_rules_center(pool, who));
    return json_response(answer);
}

}  // namespace tessaro::ta
