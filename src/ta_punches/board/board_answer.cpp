#include "ta_punches/board/board_answer.hpp"

#include <vector>

#include "ta_punches/engine/evaluate.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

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

}  // namespace

Json daily_board_json(const BoardReads& reads, const BoardSelection& selection, const BoardMoment& moment) {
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
            rule, reads.policy, moment.work_date, moment.today, moment.now,
            punches == data.punches.end() ? kNoPunches : punches->second,
            excuses == data.excuses.end() ? kNoExcuses : excuses->second,
            overtime == data.overtime_minutes.end() ? 0 : overtime->second);
        auto record = data.records.find(e.user_id);
        const BoardStoredRecord* stored = record == data.records.end() ? nullptr : &record->second;
        Json row = build_board_row(BoardRowInput{e, moment.work_date, data.month_locked, rule, live, stored}, kpi);
        if (board_row_kept(row, selection.query, selection.filter)) rows.push_back(std::move(row));
    }
    sort_board_rows(rows);

    return Json{{"date", moment.work_date},
                {"is_today", moment.work_date == moment.today},
                {"is_period_locked", data.month_locked},
                {"signback_enabled", data.signback_enabled},
                {"external_sync_enabled", data.external_sync_enabled},
                {"entrance_offline_warning", data.entrance_offline_count > 0 && kpi.away_ongoing > 0},
                {"entrance_offline_count", data.entrance_offline_count},
                {"policy", policy_json(reads.policy)},
                {"kpi", kpi.json()},
                {"items", std::move(rows)}};
}

}  // namespace tessaro::ta
