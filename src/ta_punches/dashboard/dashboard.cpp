/*
 * Builds the dashboard answer for one caller out of a live daily board, the caller's attendance
 * rule and a set of database reads. The request handler resolves the session user and hands over
 * to the body function, which loads the board, scope and rule first, runs its own reads in one
 * transaction, and after the commit only shapes JSON. The helpers in the unnamed namespace each
 * turn one loaded piece into one section of the answer. They touch no database and share no state
 * beyond constant empty objects.
 */
#include "ta_punches/dashboard/dashboard.hpp"

#include <set>

#include "core/auth/permissions.hpp"
#include "ta_punches/board/daily_board.hpp"
#include "ta_punches/dashboard/board_figures.hpp"
#include "ta_punches/dashboard/dashboard_reads.hpp"
#include "ta_punches/dashboard/punch_feed.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/hours.hpp"
#include "ta_punches/rules/rule_resolution.hpp"

namespace tessaro::ta {

namespace {

// Day numbers count local days, so subtracting 6 gives a window of seven days with today in it,
// the same seven that trend_json walks. month_start keeps the first eight characters of the date
// text: "2025-03-17" becomes "2025-03-" and then "2025-03-01". That relies on day_text giving a
// zero-padded year-month-day.
DashboardDays days_of(std::int64_t now) {
    const std::int64_t today = local_day_of(now);
    DashboardDays d;
    d.today = day_text(today);
    d.week_start = day_text(today - 6);
    d.month_start = d.today.substr(0, 8) + "01";
    // The start of the local day as UTC epoch seconds, the unit the stranger count compares with.
    // For day 20000 and an offset of 28800 this is 1728000000 - 28800 = 1727971200.
    d.local_midnight = today * 86400 - kLocalOffsetSeconds;
    return d;
}

// Any one of these conditions is enough. A caller who meets none still gets both stranger fields
// from kpi_json, as 0, so the answer's shape does not depend on rights.
bool sees_strangers(const auth::ResolvedIdentity& who) {
    return who.scope == 2 || who.has_rule(auth::kRuleDevices) || who.has_rule(auth::kRuleSettings) ||
           who.has_rule(auth::kRuleEdgeDevices);
}

// Without a board row the section is still complete: times are empty, counts 0, and the two states
// take their fallbacks "not_arrived" and "missing_punch". The shift hours come from the rule in
// either case. Without a shift id the name is the standard day shift and unscheduled is true.
Json my_today_json(const AttendanceRule& rule, const std::optional<Json>& row, Json punches) {
    // Static, so that the reference below stays valid when there is no row.
    static const Json kNoRow = Json::object();
    const Json& r = row ? *row : kNoRow;
    // The fallback covers an absent key and a value that is no text. An empty text counts as
    // present and is kept.
    auto text_or = [&](const char* key, const char* fallback) {
        auto it = r.find(key);
        return it != r.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    return Json{{"shift_name", rule.shift_id ? rule.shift_name : std::string("标准白班")},
                {"start_minute", rule.start_minute},
                {"end_minute", rule.end_minute},
                {"start_label", format_minute_of_day(rule.start_minute)},
                {"end_label", format_minute_of_day(rule.end_minute)},
                {"is_rest_day", rule.is_rest_day},
                {"unscheduled", !rule.shift_id},
                {"first_in", row_text(r, "first_in")},
                {"last_out", row_text(r, "last_out")},
                {"presence_state", text_or("presence_state", "not_arrived")},
                {"status", text_or("status", "missing_punch")},
                {"work_minutes", row_integer(r, "work_minutes")},
                {"away_count", row_integer(r, "away_count")},
                {"away_minutes", row_integer(r, "away_minutes")},
                {"away_abnormal", row_flag(r, "away_abnormal")},
                {"punches", std::move(punches)}};
}

// The cast makes the division fractional: 500 minutes go in as 8.33 hours, where integer division
// would give 8.
Json my_month_json(const OwnMonth& m) {
    return Json{{"normal_days", m.normal_days},
                {"late_days", m.late_days},
                {"missing_days", m.missing_days},
                {"away_count", m.away_count},
                {"away_minutes", m.away_minutes},
                {"work_hours", hours_one_decimal(static_cast<double>(m.work_minutes) / 60.0)}};
}

// The query returns only days that have records. The gaps are filled with zeros here, so the chart
// gets seven entries, oldest first. The lookup works by text, so day_text must write dates exactly
// as work_date stores them.
Json trend_json(const std::map<std::string, TrendDay>& trend, std::int64_t today) {
    Json out = Json::array();
    for (int i = 6; i >= 0; --i) {
        const std::string date = day_text(today - i);
        auto it = trend.find(date);
        const TrendDay d = it == trend.end() ? TrendDay{} : it->second;
        out.push_back(Json{{"work_date", date},
                           {"normal", d.normal},
                           {"abnormal", d.abnormal},
                           {"missing", d.missing},
                           {"leave", d.leave},
                           {"away_count", d.away_count},
                           {"away_minutes", d.away_minutes}});
    }
    return out;
}

// A board without a kpi object gives null for the copied figures, not 0, which keeps "unknown"
// apart from "none".
Json kpi_json(const Json& board, const BoardFigures& f, const DashboardReads& r, bool strangers) {
    static const Json kNone = Json::object();
    auto kpi_it = board.find("kpi");
    const Json& kpi = kpi_it != board.end() && kpi_it->is_object() ? *kpi_it : kNone;
    std::int64_t online = 0;
    // The status text is set by the terminals query. read_terminals writes the key on every entry,
    // which this lookup on a constant object depends on.
    for (const Json& d : r.devices)
        if (d["status"] == "online") ++online;
    Json out{{"total_employees", f.total_employees},
             {"late_or_early", f.late_or_early},
             {"away_abnormal_people", row_copy(kpi, "away_abnormal")},
             {"pending_review", f.pending_review},
             {"pending_requests", r.pending_requests.size()},
             {"strangers_today", strangers ? r.strangers_today : 0},
             {"strangers_pending", strangers ? r.strangers_pending : 0},
             {"devices_total", r.devices.size()},
             {"devices_online", online},
             {"entrance_offline_count", row_copy(board, "entrance_offline_count")},
             {"entrance_offline_warning", row_copy(board, "entrance_offline_warning")}};
    for (const char* key : {"expected", "arrived", "on_duty", "away_ongoing", "not_arrived", "excused", "rest",
                            "total_away_events", "total_away_minutes", "pending_action"})
        out[key] = row_copy(kpi, key);
    return out;
}

}  // namespace

Result<Json> get_attendance_dashboard_body(const auth::ResolvedIdentity& who, const db::DbPool& pool) {
    // The clock is read once, so the date texts and the trend below agree even when the request
    // runs across midnight.
    const std::int64_t now = unix_now();
    const DashboardDays days = days_of(now);

    TRY(Json board, get_daily_board(who, DailyBoardQuery{}, pool));
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    const DashboardFilters filters = dashboard_filters(scope);
    TRY(AttendanceRule rule, resolve_attendance_rule(pool, who.org_num, who.user_id, days.today));
    const bool strangers = sees_strangers(who);

    // The reads on one pooled connection, one after the other, and the avatars of the employees the
    // feed shows.
    TRY(db::Tx tx, pool.begin());
    TRY(DashboardReads reads, read_dashboard(tx, who.org_num, who.user_id, days, filters));
    // Folding comes before the avatar read, so that only employees left in the feed are looked up.
    // The set removes repeats: entries of users 7, 3 and 7 ask for 3 and 7.
    std::vector<FeedEntry> feed = fold_punch_feed(std::move(reads.feed));
    std::set<std::int32_t> shown;
    for (const FeedEntry& e : feed) shown.insert(e.first.user_id);
    TRY(auto avatars, read_avatars(tx, who.org_num, std::vector<std::int32_t>(shown.begin(), shown.end())));
    TRY_DO(tx.commit());

    BoardFigures figures = board_figures(board, who.user_id);
    Json feed_json = Json::array();
    for (const FeedEntry& e : feed) {
        auto avatar = avatars.find(e.first.user_id);
        feed_json.push_back(feed_entry_json(e, days.today, avatar == avatars.end() ? std::string() : avatar->second));
    }

    // Must be built before the return statement, which moves the pending requests and devices out
    // of reads. kpi_json takes the sizes of both lists and would count emptied ones afterwards.
    Json kpi = kpi_json(board, figures, reads, strangers);
    return Json{{"today", days.today},
                {"policy", row_copy(board, "policy")},
                {"kpi", std::move(kpi)},
                {"not_arrived_users", std::move(figures.not_arrived_users)},
                {"attention", Json{{"away_ongoing", std::move(figures.away_ongoing)},
                                   {"anomalies", std::move(figures.anomalies)},
                                   {"pending_requests", std::move(reads.pending_requests)}}},
                {"department_live", std::move(figures.department_live)},
                {"folded_live_feed", std::move(feed_json)},
                {"devices", std::move(reads.devices)},
                {"integrations", Json{{"channels", std::move(reads.channels)},
                                      {"active_api_keys", reads.active_api_keys},
                                      {"active_webhooks", reads.active_webhooks}}},
                {"trend", trend_json(reads.trend, local_day_of(now))},
                {"my_today", my_today_json(rule, figures.caller_row, std::move(reads.own_punches))},
                {"my_month", my_month_json(reads.own_month)}};
}

// Only this wrapper knows about HTTP. The body function needs just an identity and the pool, so it
// can be called without a request.
Result<http::Response> get_attendance_dashboard(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(Json body, get_attendance_dashboard_body(who, pool));
    return json_response(body);
}

}  // namespace tessaro::ta
