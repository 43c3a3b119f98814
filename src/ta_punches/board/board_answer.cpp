/*
 * Evaluates every employee read for the board, turns each result into a row and wraps the kept
 * rows in the answer, either as a Json object or straight as text. Both public functions go
 * through assemble, so they agree on rows, figures and order and differ only in how they write
 * them. The figures gather while the rows are built, so assemble must finish before either answer
 * uses them. A field added to one form has to be added to the other as well.
 */
#include "ta_punches/board/board_answer.hpp"

#include <vector>

#include "core/http/json_text.hpp"
#include "ta_punches/engine/evaluate.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

// The board's rows, kept and ordered, with the figures counted over every row.
struct AssembledBoard {
    // Handed to make_board_row for each employee before the row may be dropped, so a search that
    // leaves 3 of 200 employees still shows the figures of all 200.
    BoardKpi kpi;
    std::vector<BoardRow> rows;
};

AssembledBoard assemble(const BoardReads& reads, const BoardSelection& selection, const BoardMoment& moment) {
    const BoardData& data = reads.data;
    static const std::vector<EnginePunch> kNoPunches;
    static const std::vector<ApprovedExcuse> kNoExcuses;
    AssembledBoard board;
    board.rows.reserve(data.employees.size());
    for (const BoardEmployee& e : data.employees) {
        AttendanceRule rule = resolve_board_rule(data.rules, e.user_id, e.department_id);
        // A missing entry is normal here: it means no punches, excuses or overtime. The static
        // empty vectors let the conditional expressions below refer to an existing vector instead
        // of building one for each employee.
        auto punches = data.punches.find(e.user_id);
        auto excuses = data.excuses.find(e.user_id);
        auto overtime = data.overtime_minutes.find(e.user_id);
        // The board shows no evidence, so the evaluation leaves it out.
        DailyResult live = evaluate_attendance_day(
            rule, reads.policy, moment.work_date, moment.today, moment.now,
            punches == data.punches.end() ? kNoPunches : punches->second,
            excuses == data.excuses.end() ? kNoExcuses : excuses->second,
            overtime == data.overtime_minutes.end() ? 0 : overtime->second, WithEvidence::no);
        auto record = data.records.find(e.user_id);
        const BoardStoredRecord* stored = record == data.records.end() ? nullptr : &record->second;
        // rule and live end with this pass, and the text answer clears the reads while the rows
        // are still in use, so a BoardRow must own whatever it keeps of this input.
        BoardRow row = make_board_row(BoardRowInput{e, moment.work_date, data.month_locked, rule, live, stored}, board.kpi);
        if (board_row_kept(row, selection.query, selection.filter)) board.rows.push_back(std::move(row));
    }
    sort_board_rows(board.rows);
    return board;
}

// The bounds are minutes of the day: the defaults 720 and 810 stand for 12:00 and 13:30.
std::string lunch_window(const AwayPolicy& p) {
    return format_minute_of_day(p.lunch_start_minute) + "-" + format_minute_of_day(p.lunch_end_minute);
}

Json policy_json(const AwayPolicy& p) {
    return Json{{"threshold_minutes", p.threshold_minutes},
                {"daily_threshold_minutes", p.daily_threshold_minutes},
                {"bounce_ignore_seconds", p.bounce_ignore_seconds},
                {"exclude_lunch_break", p.exclude_lunch_break},
                {"lunch_window", lunch_window(p)},
                {"deduct_from_work_minutes", p.deduct_from_work_minutes},
                {"work_hours_mode", p.work_hours_mode}};
}

// Writes the fields of policy_json with their keys in ascending byte order, because the text must
// equal the dumped object. A new key goes at its sorted place, not at the end; the same holds for
// the keys in daily_board_text.
void write_policy(http::JsonText& j, const AwayPolicy& p) {
    j.begin_object();
    j.member<"bounce_ignore_seconds">(p.bounce_ignore_seconds);
    j.member<"daily_threshold_minutes">(p.daily_threshold_minutes);
    j.member<"deduct_from_work_minutes">(p.deduct_from_work_minutes);
    j.member<"exclude_lunch_break">(p.exclude_lunch_break);
    j.member<"lunch_window">(lunch_window(p));
    j.member<"threshold_minutes">(p.threshold_minutes);
    j.member<"work_hours_mode">(p.work_hours_mode);
    j.end_object();
}

}  // namespace

Json daily_board_json(const BoardReads& reads, const BoardSelection& selection, const BoardMoment& moment) {
    const BoardData& data = reads.data;
    AssembledBoard board = assemble(reads, selection, moment);
    Json items = Json::array();
    // Working on the underlying array lets the room for all rows be reserved at once. get_ref
    // throws if the value is of another type, so items has to start as an array and not as null.
    auto& array = items.get_ref<Json::array_t&>();
    array.reserve(board.rows.size());
    for (const BoardRow& row : board.rows) array.push_back(board_row_json(row));
    return Json{{"date", moment.work_date},
                {"is_today", moment.work_date == moment.today},
                {"is_period_locked", data.month_locked},
                {"signback_enabled", data.signback_enabled},
                {"external_sync_enabled", data.external_sync_enabled},
                {"entrance_offline_warning", data.entrance_offline_count > 0 && board.kpi.away_ongoing > 0},
                {"entrance_offline_count", data.entrance_offline_count},
                {"policy", policy_json(reads.policy)},
                {"kpi", board.kpi.json()},
                {"items", std::move(items)}};
}

std::string daily_board_text(BoardReads reads, const BoardSelection& selection, const BoardMoment& moment) {
    AssembledBoard board = assemble(reads, selection, moment);
    // What the text needs of the reads; the tables themselves go before the text takes its room.
    const bool month_locked = reads.data.month_locked, signback_enabled = reads.data.signback_enabled,
               external_sync_enabled = reads.data.external_sync_enabled;
    const std::int64_t entrance_offline_count = reads.data.entrance_offline_count;
    // This is a copy because the assignment below resets reads; a reference would then show the
    // default policy.
    const AwayPolicy policy = reads.policy;
    reads = BoardReads{};
    // The writer lives in an inner block so that it is gone before out is returned. Its size
    // argument grows with the kept rows: 10 rows give 1024 + 11000 = 12024.
    std::string out;
    {
        // About a kilobyte a row.
        http::JsonText j(out, 1024 + 1100 * board.rows.size());
        j.begin_object();
        j.member<"date">(moment.work_date);
        j.member<"entrance_offline_count">(entrance_offline_count);
        // Offline terminals alone raise no warning: a count of 2 with away_ongoing at 0 gives
        // false. The figure also covers rows the search dropped, so searching does not switch the
        // warning off.
        j.member<"entrance_offline_warning">(entrance_offline_count > 0 && board.kpi.away_ongoing > 0);
        j.member<"external_sync_enabled">(external_sync_enabled);
        j.member<"is_period_locked">(month_locked);
        j.member<"is_today">(moment.work_date == moment.today);
        j.key<"items">();
        j.begin_array();
        for (const BoardRow& row : board.rows) write_board_row(j, row);
        j.end_array();
        j.key<"kpi">();
        board.kpi.write(j);
        j.key<"policy">();
        write_policy(j, policy);
        j.member<"signback_enabled">(signback_enabled);
        j.end_object();
    }
    return out;
}

}  // namespace tessaro::ta
