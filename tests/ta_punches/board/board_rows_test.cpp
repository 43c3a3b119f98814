// The daily board's rows: live or stored values by case, the sign-back requirement, the figures each
// row counts in, the search, the filter and the order.
#include <gtest/gtest.h>

#include "ta_punches/board/board_rows.hpp"

namespace tessaro::ta {
namespace {

const std::string kDate = "2024-03-04";

// A first arrival alone decides between off duty and not arrived. The figures serve as markers:
// 480 and 61 in a row show that the live values were used, and 61 is no whole number of minutes,
// so it can't come from minutes times 60.
DailyResult live(std::string_view status, std::optional<std::int64_t> first_in = std::nullopt) {
    DailyResult r;
    r.status = status;
    r.presence_state = first_in ? presence::kOffDuty : presence::kNotArrived;
    r.settlement_state = settlement::kSettled;
    r.first_in = first_in;
    r.work_minutes = 480;
    r.late_seconds = 61;
    r.late_minutes = 1;
    return r;
}

// The display name and employee number follow from the id, while the user name is the same unless
// given. The sort test relies on rows that differ in little but their id.
BoardEmployee person(std::int32_t id, std::string username = "u", std::string department = "研发部") {
    return BoardEmployee{id, std::move(username), "名" + std::to_string(id), "E" + std::to_string(id), 3,
                         std::move(department), false};
}

// The figures start at zero for each build, so they tell what this one row added.
struct Built {
    Json row;
    BoardKpi kpi;
};

// build_board_row returns the row and adds to the figures passed by reference. The defaults
// describe an open month with no stored record and no special rule.
Built build(const DailyResult& r, const BoardStoredRecord* stored = nullptr, bool locked = false,
            AttendanceRule rule = {}, BoardEmployee e = person(1)) {
    Built b;
    b.row = build_board_row(BoardRowInput{e, kDate, locked, rule, r, stored}, b.kpi);
    return b;
}

TEST(BoardRows, EachRowCountsInTheFiguresByItsFlags) {
    Built absent = build(live("absent"));
    EXPECT_EQ(absent.row["sort_rank"], 2);
    EXPECT_EQ(absent.kpi.expected, 1);
    EXPECT_EQ(absent.kpi.not_arrived, 1);
    EXPECT_EQ(absent.kpi.pending_action, 1);

    // The window is printed from minutes even on a rest day: 450 gives 07:30 and 960 gives 16:00.
    // The row counts as rest and not as expected.
    AttendanceRule rest_rule;
    rest_rule.is_rest_day = true;
    rest_rule.start_minute = 450;
    rest_rule.end_minute = 960;
    Built rest = build(live("rest"), nullptr, false, rest_rule);
    EXPECT_EQ(rest.row["sort_rank"], 6);
    EXPECT_EQ(rest.row["shift_name"], "排休/节假日");
    EXPECT_EQ(rest.row["shift_window"], "07:30-16:00");
    EXPECT_EQ(rest.kpi.rest, 1);
    EXPECT_EQ(rest.kpi.expected, 0);

    // Figures and filters follow different rules: someone on leave who did arrive counts as
    // excused and not as arrived, yet both filters keep the row.
    Built leave = build(live("leave", 1709514000));
    EXPECT_EQ(leave.row["sort_rank"], 3);
    EXPECT_EQ(leave.kpi.excused, 1);
    EXPECT_EQ(leave.kpi.arrived, 0);
    EXPECT_TRUE(board_row_kept(leave.row, std::nullopt, "excused"));
    EXPECT_TRUE(board_row_kept(leave.row, std::nullopt, "arrived"));
    EXPECT_FALSE(board_row_kept(leave.row, std::nullopt, "not_arrived"));
    // Without an arrival the same status ranks one place later, 4 instead of 3.
    EXPECT_EQ(build(live("leave")).row["sort_rank"], 4);

    // A missing punch during the shift without arrival waits; after the shift it needs action.
    DailyResult mid = live("missing_punch");
    mid.is_mid_shift = true;
    EXPECT_EQ(build(mid).kpi.pending_action, 0);
    EXPECT_EQ(build(live("missing_punch")).kpi.pending_action, 1);
}

// A review in an open month replaces the status and settlement but leaves the measured figures
// live. A locked month takes the figures from the record as well, and without a record it shows
// live figures marked as locked.
TEST(BoardRows, StoredValuesShowWhereAReviewDecidedOrTheMonthIsLocked) {
    BoardStoredRecord reviewed;
    reviewed.id = 9;
    reviewed.status = "late";
    reviewed.manual_override = true;
    reviewed.manual_status = "normal";
    reviewed.settlement_state = "settled";
    reviewed.signback_status = "confirmed";
    reviewed.result_version = 2;
    // Differs from the live 480 so that the check below shows which of the two was taken.
    reviewed.work_minutes = 1;
    Json manual = build(live("late"), &reviewed).row;
    EXPECT_EQ(manual["status"], "normal");
    EXPECT_EQ(manual["settlement_state"], "settled");
    EXPECT_EQ(manual["work_minutes"], 480);
    EXPECT_EQ(manual["manual_override"], true);
    EXPECT_EQ(manual["daily_id"], 9);
    EXPECT_EQ(manual["signback_status"], "confirmed");

    // The stored presence is unknown, so the row shows the live one, which is not_arrived because
    // the live result below has no arrival.
    BoardStoredRecord locked_record;
    locked_record.id = 10;
    locked_record.status = "late";
    locked_record.presence_state = "unknown";
    locked_record.late_minutes = 7;
    locked_record.first_in = "09:07:00";
    // There is no late_seconds here, so the row derives it from the stored minutes: 7 * 60 = 420.
    // The live value would have been 61.
    locked_record.evidence = Json{{"effective_event_count", 3}, {"raw_event_count", -1}};
    // Being in the middle of a shift and away right now make no sense in a locked month. Both are
    // set here so that the row has something to clear.
    DailyResult now = live("normal");
    now.is_mid_shift = true;
    now.ongoing_away_minutes = 5;
    Json locked = build(now, &locked_record, true).row;
    EXPECT_EQ(locked["status"], "late");
    EXPECT_EQ(locked["presence_state"], "not_arrived");
    EXPECT_EQ(locked["settlement_state"], "locked");
    EXPECT_EQ(locked["is_mid_shift"], false);
    EXPECT_EQ(locked["ongoing_away_minutes"], 0);
    EXPECT_EQ(locked["late_seconds"], 420);
    EXPECT_EQ(locked["first_in"], "09:07:00");
    EXPECT_EQ(locked["effective_event_count"], 3);
    EXPECT_EQ(locked["raw_event_count"], 0) << "a negative stored count gives the live one";

    // No record means no id and nothing to sign, so sign-back isn't required even though the day
    // is locked.
    Json locked_live = build(live("normal"), nullptr, true).row;
    EXPECT_EQ(locked_live["settlement_state"], "locked");
    EXPECT_EQ(locked_live["daily_id"], nullptr);
    EXPECT_EQ(locked_live["signback_status"], "pending");
    EXPECT_EQ(locked_live["signback_required"], false);
    EXPECT_EQ(locked_live["late_seconds"], 61);
}

// Sign-back needs a record, a live settlement that has got far enough, and a mode that asks for
// it.
TEST(BoardRows, SignBackIsRequiredBySettlementAndMode) {
    BoardStoredRecord record;
    // The record stays settled throughout, so the in_progress case can be refused only because of
    // the live settlement.
    record.settlement_state = "settled";
    struct Case {
        const char* mode;
        std::string_view status;
        std::string_view settlement;
        bool with_record;
        bool required;
    };
    // Neighbouring cases mostly change one thing. Under abnormal_only a normal day isn't asked for
    // when settled, but is when pending_review; overtime counts as abnormal there.
    const Case cases[] = {
        {"daily", "normal", "settled", true, true},          {"daily", "normal", "in_progress", true, false},
        {"daily", "normal", "settled", false, false},        {"monthly", "late", "settled", true, false},
        {"off", "late", "settled", true, false},             {"abnormal_only", "overtime", "settled", true, true},
        {"abnormal_only", "normal", "settled", true, false}, {"abnormal_only", "normal", "pending_review", true, true},
    };
    for (const Case& c : cases) {
        AttendanceRule rule;
        rule.signback_mode = c.mode;
        DailyResult r = live(c.status);
        r.settlement_state = c.settlement;
        EXPECT_EQ(build(r, c.with_record ? &record : nullptr, false, rule).row["signback_required"], c.required)
            << c.mode << " " << c.status << " " << c.settlement;
    }
}

// The search trims its text, ignores letter case and looks at the user name and the department
// among others.
TEST(BoardRows, TheSearchTheFilterAndTheOrder) {
    Json zhang = build(live("normal"), nullptr, false, {}, person(5, "zhang.san", "财务部")).row;
    EXPECT_TRUE(board_row_kept(zhang, " ZHANG ", std::nullopt));
    EXPECT_TRUE(board_row_kept(zhang, " 财务 ", std::nullopt));
    EXPECT_FALSE(board_row_kept(zhang, "li", std::nullopt));
    EXPECT_TRUE(board_row_kept(zhang, std::nullopt, "Rest")) << "filters compare exactly; an unknown one keeps all";

    // One short absence is enough for the away_abnormal filter to keep the row and for the event
    // total, but not for the abnormal figure, because nothing marked it as abnormal.
    DailyResult short_away = live("normal", 1709514000);
    short_away.away_count = 1;
    short_away.away_minutes = 5;
    Built away = build(short_away);
    EXPECT_TRUE(board_row_kept(away.row, std::nullopt, "away_abnormal"));
    EXPECT_EQ(away.kpi.away_abnormal, 0);
    EXPECT_EQ(away.kpi.total_away_events, 1);

    // The order goes by rank, then by longer absence, then by id. Employee 4 leads with 30
    // minutes; 3 and 2 tie at 5 minutes and come out as 2, 3 although passed in the other order;
    // the rest day of employee 1 goes last whatever its id.
    DailyResult five = live("late", 1709514000), thirty = live("late", 1709514000);
    five.away_minutes = 5;
    thirty.away_minutes = 30;
    std::vector<Json> rows = {build(five, nullptr, false, {}, person(3)).row,
                              build(thirty, nullptr, false, {}, person(4)).row,
                              build(five, nullptr, false, {}, person(2)).row, build(live("rest")).row};
    sort_board_rows(rows);
    std::vector<int> order;
    for (const Json& r : rows) order.push_back(r["user_id"]);
    EXPECT_EQ(order, (std::vector<int>{4, 2, 3, 1}));
}

}  // namespace
}  // namespace tessaro::ta
