// The dashboard's pure pieces: the figures and lists drawn from the daily board's rows, the order of
// the department figures, and the folding of the punch feed.
#include <gtest/gtest.h>

#include "ta_punches/dashboard/board_figures.hpp"
#include "ta_punches/dashboard/punch_feed.hpp"

namespace tessaro::ta {
namespace {

// Builds a board row with a value for each field the tests read, so a test names just what matters
// to it. The department id comes from the user id by integer division: 101 gives 1, 1000 gives 10,
// and 7 gives 0. An empty first_in also sets presence_state to not_arrived.
Json row(int user, const std::string& department, const std::string& status, const std::string& first_in,
         Json more = Json::object()) {
    Json r{{"user_id", user},          {"user_name", "u" + std::to_string(user)},
           {"employee_no", ""},        {"department_id", user / 100},
           {"department_name", department}, {"status", status},
           {"presence_state", first_in.empty() ? "not_arrived" : "on_duty"},
           {"settlement_state", "settled"},  {"first_in", first_in},
           {"late_minutes", 0},        {"early_leave_minutes", 0},
           {"away_count", 0},          {"away_minutes", 0},
           {"away_abnormal", false}};
    // Merged last, so a key in more replaces the default set above, as presence_state does for
    // user 105, and a new key such as work_minutes is added.
    r.update(more);
    return r;
}

// Keeps the order of the list, so comparing its result checks the order of the entries as well as
// who is in them.
std::vector<std::int64_t> users_of(const Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& e : list) out.push_back(e["user_id"]);
    return out;
}

TEST(DashboardBoardFigures, ABoardWithoutRowsGivesEmptyListsAndZeroes) {
    // Three shapes of a missing list: an object without items, items that are text instead of an
    // array, and a null board. Each must give empty arrays, not nulls.
    for (const Json& board : {Json::object(), Json{{"items", "none"}}, Json()}) {
        BoardFigures f = board_figures(board, 1);
        EXPECT_EQ(f.total_employees, 0);
        EXPECT_EQ(f.late_or_early, 0);
        EXPECT_EQ(f.pending_review, 0);
        EXPECT_EQ(f.not_arrived_users, Json::array());
        EXPECT_EQ(f.away_ongoing, Json::array());
        EXPECT_EQ(f.anomalies, Json::array());
        EXPECT_EQ(f.department_live, Json::array());
        EXPECT_FALSE(f.caller_row);
    }
    EXPECT_EQ(row_copy(Json::object(), "expected"), nullptr) << "a board without kpi copies null";
}

// User 7 has two rows and both count, so the total of 9 is a number of rows, not of distinct
// people. Those two rows carry department id 0 while the others carry 1, yet they land in the same
// department entry, because rows are grouped by department name.
TEST(DashboardBoardFigures, TheRowsCountAndListByTheirStates) {
    Json items = Json::array({
        row(101, "研发部", "late", "09:05:00"),                                      // late, no minutes
        row(102, "研发部", "leave", "09:00:00"),                                     // excused, not arrived
        row(103, "研发部", "missing_punch", ""),                                     // not arrived
        row(104, "研发部", "missing_punch", "08:59:00"),                             // arrived, an anomaly
        row(105, "研发部", "rest", "", {{"presence_state", "away_ongoing"}, {"away_abnormal", true}}),
        row(106, "研发部", "normal", "08:50:00", {{"presence_state", "away_ongoing"}, {"ongoing_away_minutes", 7}}),
        row(107, "研发部", "normal", "08:40:00", {{"late_minutes", 3}, {"settlement_state", "pending_review"}}),
        row(7, "研发部", "normal", "08:30:00", {{"work_minutes", 60}}),
        row(7, "研发部", "normal", "08:31:00", {{"work_minutes", 61}}),
    });
    BoardFigures f = board_figures(Json{{"items", items}}, 7);
    EXPECT_EQ(f.total_employees, 9);
    // User 101 counts through the status although its late_minutes is 0; user 107 counts through
    // late_minutes 3 although its status is normal.
    EXPECT_EQ(f.late_or_early, 2) << "the late status, and the late minutes";
    EXPECT_EQ(f.pending_review, 1);
    // User 102 is on leave and so is not listed here, and 104 has a first_in. Of the two
    // missing_punch rows, 103 without an arrival is the one that counts as not arrived.
    EXPECT_EQ(users_of(f.not_arrived_users), (std::vector<std::int64_t>{103}));
    EXPECT_EQ(users_of(f.away_ongoing), (std::vector<std::int64_t>{105, 106}));
    EXPECT_EQ(f.away_ongoing[1]["ongoing_away_minutes"], 7);
    EXPECT_EQ(f.away_ongoing[1]["latest_exit_capture_time"], nullptr) << "copied: null when absent";
    // User 104 is here for a missing punch after arriving and 105 for the abnormal absence. The
    // late status of 101 alone, with zero minutes, does not make an anomaly.
    EXPECT_EQ(users_of(f.anomalies), (std::vector<std::int64_t>{104, 105, 107}));
    ASSERT_TRUE(f.caller_row);
    EXPECT_EQ((*f.caller_row)["work_minutes"], 61) << "the caller's last row";

    ASSERT_EQ(f.department_live.size(), 1u);
    // The rest row, 105, is left out of the department's figures, though it stays in the away and
    // anomaly lists: 9 rows give 8 expected, and away_abnormal is 0. The 8 split into 6 arrived, 1
    // not arrived and 1 excused. Of the 6, user 106 is away, which leaves 5 on duty; 102 counts as
    // excused even with a first_in.
    EXPECT_EQ(f.department_live[0], Json::parse(R"({"department_id":1,"department_name":"研发部","expected":8,
        "arrived":6,"on_duty":5,"away_ongoing":1,"not_arrived":1,"excused":1,"away_abnormal":0})"));
}

// One row more than each limit: 31 absent against a limit of 30, and 13 abnormal absences against
// 12. The department's counters are not cut with the lists, so they still show 31 and 13.
TEST(DashboardBoardFigures, TheListsStopAtTheirLimits) {
    Json items = Json::array();
    for (int i = 0; i < 31; ++i) items.push_back(row(1000 + i, "销售部", "absent", ""));
    for (int i = 0; i < 13; ++i) items.push_back(row(2000 + i, "销售部", "normal", "09:00:00", {{"away_abnormal", true}}));
    BoardFigures f = board_figures(Json{{"items", items}}, 0);
    EXPECT_EQ(f.not_arrived_users.size(), 30u);
    EXPECT_EQ(f.department_live[0]["not_arrived"], 31);
    EXPECT_EQ(f.anomalies.size(), 12u);
    EXPECT_EQ(f.department_live[0]["away_abnormal"], 13);
}

TEST(DashboardBoardFigures, DepartmentsWithoutANameAndTheirOrder) {
    // The ids 44 and 45 override the 3 that row would derive, so the two rows without a usable
    // name differ in department id and the test can tell which one is kept.
    Json nameless = row(301, "", "normal", "", {{"department_id", 44}});
    nameless.erase("department_name");
    // A name that is a number is treated like a missing one: this row joins the nameless one under
    // the label for unassigned staff.
    Json second = row(302, "", "normal", "", {{"department_id", 45}, {"department_name", 5}});
    Json items = Json::array({nameless, second});
    // Two departments with three away each: more arrived first, then more expected, then by name.
    for (int i = 0; i < 3; ++i) {
        items.push_back(row(400 + i, "乙部", "normal", "09:00:00", {{"presence_state", "away_ongoing"}}));
        items.push_back(row(500 + i, "甲部", "normal", "09:00:00", {{"presence_state", "away_ongoing"}}));
        items.push_back(row(600 + i, "丙部", "normal", "09:00:00", {{"presence_state", "away_ongoing"}}));
    }
    // With the rows from here on, 甲部 has 5 arrived, while 丙部 and 乙部 have 4 each. The absent row
    // raises 丙部 to 5 expected against 4 for 乙部, which settles that tie. The nameless group has
    // nobody away and comes last, although its rows were first in the input.
    items.push_back(row(410, "乙部", "normal", "09:00:00"));
    items.push_back(row(510, "甲部", "normal", "09:00:00"));
    items.push_back(row(511, "甲部", "normal", "09:00:00"));
    items.push_back(row(610, "丙部", "normal", "09:00:00"));
    items.push_back(row(611, "丙部", "absent", ""));
    BoardFigures f = board_figures(Json{{"items", items}}, 0);
    std::vector<std::string> order;
    for (const auto& d : f.department_live) order.push_back(d["department_name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"甲部", "丙部", "乙部", "未分配部门"}));
    EXPECT_EQ(f.department_live[3]["department_id"], 44) << "the first row's department";
    EXPECT_EQ(f.department_live[3]["expected"], 2);

    // A true result means the left side goes first. Text in place of a number ranks below 0, since
    // reading "9" as 9 would put the right side first and reading it as 0 would be a tie. In the
    // next line a missing figure does not rank above -1.
    EXPECT_TRUE(compare_department_live(Json{{"away_ongoing", 0}}, Json{{"away_ongoing", "9"}}));
    EXPECT_FALSE(compare_department_live(Json::object(), Json{{"away_ongoing", -1}}));
    // Equal entries must compare false, as the strict ordering that the standard sorting functions
    // need demands.
    EXPECT_FALSE(compare_department_live(Json{{"away_ongoing", 1}, {"arrived", 2}, {"expected", 3}},
                                         Json{{"away_ongoing", 1}, {"arrived", 2}, {"expected", 3}}));
}

// Makes a punch from readable parts. The time must be written as HH:MM:SS with leading zeroes,
// because the parts are cut out at fixed positions.
FeedPunch feed_punch(std::int64_t id, int user, const std::string& date, const std::string& type,
                     const std::string& time, std::optional<float> confidence = std::nullopt,
                     const std::string& snapshot = "") {
    FeedPunch p;
    p.id = id;
    p.user_id = user;
    p.work_date = date;
    p.punch_type = type;
    p.punched_time = time;
    int h = std::stoi(time.substr(0, 2)), m = std::stoi(time.substr(3, 2)), s = std::stoi(time.substr(6, 2));
    // The epoch is made up, good just for ordering. The offset of 100000 exceeds the 86400 seconds
    // of a day, so each time on 2024-05-20 sorts after each time on the day before: 23:59:00 on
    // the 19th gives 86340, 00:01:00 on the 20th gives 100060. Other dates also get offset 0.
    p.punched_epoch = (date == "2024-05-20" ? 100000 : 0) + h * 3600 + m * 60 + s;
    p.confidence = confidence;
    p.snapshot_url = snapshot;
    return p;
}

// User 1 has three entries in one direction on one day, which fold. User 2 changes direction each
// time, user 3 crosses midnight and user 4 has field punches, so none of theirs fold. User 1's
// punches are passed newest first and user 2's oldest first, so the result must not depend on the
// input order.
TEST(DashboardPunchFeed, RunsOfOneDirectionFold) {
    auto entries = fold_punch_feed({
        feed_punch(3, 1, "2024-05-20", "in", "09:01:00", 0.93f),
        feed_punch(2, 1, "2024-05-20", "in", "08:58:40", std::nullopt, "/b.jpg"),
        feed_punch(1, 1, "2024-05-20", "in", "08:58:10", 0.81f),
        feed_punch(4, 2, "2024-05-20", "in", "08:00:00"),
        feed_punch(5, 2, "2024-05-20", "out", "12:00:00"),
        feed_punch(6, 2, "2024-05-20", "in", "13:00:00"),
        feed_punch(7, 3, "2024-05-19", "in", "23:59:00"),
        feed_punch(8, 3, "2024-05-20", "in", "00:01:00"),
        feed_punch(9, 4, "2024-05-20", "field", "10:00:00"),
        feed_punch(10, 4, "2024-05-20", "field", "10:00:30"),
    });
    std::vector<std::int64_t> ids;
    for (const auto& e : entries) ids.push_back(e.first.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{6, 5, 10, 9, 1, 4, 8, 7}));
    const FeedEntry& run = entries[4];
    EXPECT_EQ(run.first.punched_time, "08:58:10");
    EXPECT_EQ(run.latest_time, "09:01:00");
    // Counts the punches folded into the first one, so a run of three gives 2.
    EXPECT_EQ(run.folded_count, 2);
    // The entry keeps the identity and time of punch 1 but not its 0.81: the confidence comes from
    // punch 3 and the picture from punch 2, the one punch of the run that has any.
    EXPECT_EQ(run.first.confidence, 0.93f);
    EXPECT_EQ(run.first.snapshot_url, "/b.jpg");

    Json j = feed_entry_json(run, "2024-05-20", "data:image/png;base64,AA");
    EXPECT_EQ(j["first_time"], "08:58:10");
    EXPECT_EQ(j["latest_time"], "09:01:00");
    EXPECT_EQ(j["is_today"], true);
    EXPECT_EQ(j["avatar_data"], "data:image/png;base64,AA");
    // The float is widened to double before the comparison, because 0.93f and the double 0.93 are
    // not the same number.
    EXPECT_DOUBLE_EQ(j["confidence"].get<double>(), static_cast<double>(0.93f));
    EXPECT_EQ(feed_entry_json(entries.back(), "2024-05-20", "")["is_today"], false);
    EXPECT_EQ(feed_entry_json(entries[1], "2024-05-20", "")["confidence"], nullptr);
    // Pins the number of keys, so a field added to or dropped from the entry shows up here.
    EXPECT_EQ(j.size(), 18u);
}

// Each punch has its own user, so nothing folds and 20 entries compete for 14 places. Hours 19
// down to 6 remain, which are ids 119 to 106.
TEST(DashboardPunchFeed, OnlyTheFourteenNewestEntries) {
    std::vector<FeedPunch> punches;
    for (int i = 0; i < 20; ++i) {
        std::string t = std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00:00";
        punches.push_back(feed_punch(100 + i, 50 + i, "2024-05-20", "in", t));
    }
    auto entries = fold_punch_feed(punches);
    ASSERT_EQ(entries.size(), 14u);
    EXPECT_EQ(entries.front().first.id, 119);
    EXPECT_EQ(entries.back().first.id, 106);
}

}  // namespace
}  // namespace tessaro::ta
