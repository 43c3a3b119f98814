#include "ta_punches/board/daily_board.hpp"

#include <vector>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/board/board_reads.hpp"
#include "ta_punches/engine/evaluate.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadDate{400, "日期格式无效，请使用 YYYY-MM-DD"};

Json policy_json(const AwayPolicy& p) {
    return Json{{"threshold_minutes", p.threshold_minutes},
                {"daily_threshold_minutes", p.daily_threshold_minutes},
                {"bounce_ignore_seconds", p.bounce_ignore_seconds},
                {"exclude_lunch_break", p.exclude_lunch_break},
                {"lunch_window", format_minute_of_day(p.lunch_start_minute) + "-" +
                                     format_minute_of_day(p.lunch_end_minute)},
                {"deduct_from_work_minutes", p.deduct_from_work_minutes},
                {"work_hours_mode", p.work_hours_mode}};
}

struct BoardReads {
    AwayPolicy policy;
    BoardData data;
};

// Everything the board reads, on one connection that is given back before the evaluation.
Result<BoardReads> read_board(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                              const DailyBoardQuery& query, const std::string& work_date, int weekday) {
    TRY(db::Tx tx, pool.begin());
    TRY(DepartmentScope scope, resolve_department_scope(tx, who));
    std::vector<std::int32_t> requested;
    if (query.department_id && *query.department_id > 0) requested.push_back(*query.department_id);
    TRY(ScopeFilter filter, expand_department_filter(tx, scope, requested, who.org_num));
    TRY(AwayPolicy policy, load_away_policy(tx, who.org_num));
    TRY(BoardData data, read_board_data(tx, who.org_num, work_date, weekday, filter));
    TRY_DO(tx.commit());
    return BoardReads{std::move(policy), std::move(data)};
}

}  // namespace

Result<Json> get_daily_board(const auth::ResolvedIdentity& who, const DailyBoardQuery& query,
                             const db::DbPool& pool) {
    const std::int64_t now = unix_now();
    const std::string today = local_date_text(now);
    std::int64_t day = local_day_of(now);
    if (std::string date = text::trimmed(query.date.value_or("")); !date.empty()) {
        auto parsed = parse_work_date(date);
        if (!parsed) return std::unexpected(kBadDate);
        day = *parsed;
    }
    const std::string work_date = day_text(day);

    TRY(BoardReads reads, read_board(pool, who, query, work_date, iso_weekday(day)));
    const BoardData& data = reads.data;

    static const std::vector<EnginePunch> kNoPunches;
    static const std::vector<ApprovedExcuse> kNoExcuses;
    BoardKpi kpi;
    std::vector<Json> rows;
    for (const BoardEmployee& e : data.employees) {
        AttendanceRule rule = resolve_board_rule(data.rules, e.user_id, e.department_id);
        auto punches = data.punches.find(e.user_id);
        auto excuses = data.excuses.find(e.user_id);
        auto overtime = data.overtime_minutes.find(e.user_id);
        DailyResult live = evaluate_attendance_day(
            rule, reads.policy, work_date, today, now, punches == data.punches.end() ? kNoPunches : punches->second,
            excuses == data.excuses.end() ? kNoExcuses : excuses->second,
            overtime == data.overtime_minutes.end() ? 0 : overtime->second);
        auto record = data.records.find(e.user_id);
        const BoardStoredRecord* stored = record == data.records.end() ? nullptr : &record->second;
        Json row = build_board_row(BoardRowInput{e, work_date, data.month_locked, rule, live, stored}, kpi);
        if (board_row_kept(row, query.query, query.filter)) rows.push_back(std::move(row));
    }
    sort_board_rows(rows);

    return Json{{"date", work_date},
                {"is_today", work_date == today},
                {"is_period_locked", data.month_locked},
                {"signback_enabled", data.signback_enabled},
                {"external_sync_enabled", data.external_sync_enabled},
                {"entrance_offline_warning", data.entrance_offline_count > 0 && kpi.away_ongoing > 0},
                {"entrance_offline_count", data.entrance_offline_count},
                {"policy", policy_json(reads.policy)},
                {"kpi", kpi.json()},
                {"items", std::move(rows)}};
}

Result<http::Response> get_daily_board_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(DailyBoardQuery query, http::read_query<DailyBoardQuery>(req));
    TRY(Json board, get_daily_board(who, query, pool));
    return json_response(board);
}

}  // namespace tessaro::ta
