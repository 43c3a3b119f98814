// The holiday routes: the stored form of a saved date (canonical "YYYY-MM-DD", kinds, regions), the
// presets by year and region, and the recompute of stored days that a change of a date up to today
// makes. Through the real server, and in-process with a fixed clock where "today" matters.
#include <gtest/gtest.h>

#include "core/routes.hpp"
#include "settings_routes_fixture.hpp"
#include "support/inprocess_server.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/routes.hpp"
#include "ta_shifts/routes.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using testing::n;

// The third organisation belongs to the in-process fixture, whose chosen dates must not mix with
// the rows made through the real server.
constexpr int kOrg = 981;
constexpr int kOtherOrg = 982;
constexpr int kClockOrg = 983;

class HolidayRoutes : public testing::SettingsRoutes {
protected:
    // The two extra employees own the stored days of the recompute test. Both organisations keep
    // their holidays from one test to the next.
    static void SetUpTestSuite() {
        start_server();
        admin_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 98101}, 2));
        other_ = std::make_unique<Console>(console_of({.org_num = kOtherOrg, .id = 98201}, 2));
        add_employees({{.org_num = kOrg, .id = 98102}, {.org_num = kOrg, .id = 98103}});
    }
    // The base teardown is hidden by this function and must be called by name, after the consoles
    // are released.
    static void TearDownTestSuite() {
        admin_.reset();
        other_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // Returns the whole answer, since the tests check refusals as well as successful saves.
    static tessaro::testing::HttpResult save(const Console& c, const Json& body) {
        return c.send("POST", "/api/ta/holidays", body);
    }
    // The date is compared as text, so a row stored as "2025-6-3" would not be found under
    // "2025-06-03".
    static Json holiday_on(int org, const std::string& date) {
        return row("SELECT id, name, kind, region FROM attendance_native.holidays WHERE org_num = " + n(org) +
                   " AND work_date = '" + date + "'");
    }
    // A stored day that was last computed long ago.
    static void stale_day(int org, int user, const std::string& date) {
        // Neither value can survive a recompute: these employees have no leave request, and the
        // stamp in the year 2000 is replaced by a later one.
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, recomputed_at) VALUES (" +
             n(org) + ", " + n(user) + ", '" + date + "', 'leave', '2000-01-01')");
    }
    // Any stamp after 2001 must come from a recompute, as stale_day() writes one from 2000. The
    // database answers a boolean as the text "t".
    static bool recomputed(int org, int user, const std::string& date) {
        return record_field(org, user, date, "recomputed_at > '2001-01-01'") == "t";
    }
    static inline std::unique_ptr<Console> admin_, other_;
};

TEST_F(HolidayRoutes, ASavedDateIsStoredCanonicallyWithItsKindAndRegion) {
    // Needs an organisation without holidays. The recompute test further down leaves one in 2099,
    // so this test has to run before it.
    EXPECT_EQ(admin_->get("/api/ta/holidays").json(), (Json{{"items", Json::array()}}));
    struct Case {
        Json body;
        const char* date;
        Json stored;  // name, kind, region
    };
    // Dates are trimmed and padded with zeros, so "2025-6-3" becomes "2025-06-03". A kind counts
    // only when spelled exactly: a capital letter or a leading space makes it "holiday". A region
    // is trimmed but keeps its case, a blank one is stored as empty, and only a missing one
    // becomes "CN".
    const Case cases[] = {
        {{{"work_date", " 2025-10-01 "}, {"name", " 国庆 "}}, "2025-10-01", {{"name", "国庆"}, {"kind", "holiday"}, {"region", "CN"}}},
        {{{"work_date", "2025-6-3"}, {"name", "补"}, {"kind", "workday_override"}, {"region", " hk "}},
         "2025-06-03",
         {{"name", "补"}, {"kind", "workday_override"}, {"region", "hk"}}},
        {{{"work_date", "2025-06-04"}, {"name", "大小写"}, {"kind", "Workday_override"}, {"region", "  "}},
         "2025-06-04",
         {{"name", "大小写"}, {"kind", "holiday"}, {"region", ""}}},
        {{{"work_date", "2025-06-05"}, {"name", "前导空格"}, {"kind", " workday_override"}},
         "2025-06-05",
         {{"name", "前导空格"}, {"kind", "holiday"}, {"region", "CN"}}},
        {{{"work_date", "0999-1-2"}, {"name", "远古"}}, "0999-01-02", {{"name", "远古"}, {"kind", "holiday"}, {"region", "CN"}}},
    };
    for (const auto& c : cases) {
        auto r = save(*admin_, c.body);
        ASSERT_EQ(r.status, 200) << c.body.dump() << r.body;
        EXPECT_EQ(r.json(), (Json{{"ok", true}}));
        Json h = holiday_on(kOrg, c.date);
        // The id is generated, so it is taken out before the other values are compared.
        h.erase("id");
        EXPECT_EQ(h, c.stored) << c.body.dump();
    }
    // The same day sent in another form is the same row: its id stays, its values are replaced.
    std::int64_t id = holiday_on(kOrg, "2025-06-03")["id"];
    EXPECT_EQ(save(*admin_, Json{{"work_date", "2025-06-3"}, {"name", "改名"}}).status, 200);
    // The second body names neither kind nor region, and both return to their defaults instead of
    // keeping "workday_override" and "hk".
    EXPECT_EQ(holiday_on(kOrg, "2025-06-03"), (Json{{"id", id}, {"name", "改名"}, {"kind", "holiday"}, {"region", "CN"}}));
    // Each underscore stands for exactly one character, so this counts rows whose date has lost
    // its zeros.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.holidays WHERE org_num = " + n(kOrg) +
                     " AND work_date NOT LIKE '____-__-__'"),
              "0");

    Json listed = admin_->get("/api/ta/holidays").json()["items"];
    // Five cases gave five dates; the repeated save of 2025-06-03 added no row.
    ASSERT_EQ(listed.size(), 5u);
    // The list runs by date, oldest first. The zero-padded year makes 0999 sort before 2025 even
    // as text.
    EXPECT_EQ(listed[0]["work_date"], "0999-01-02");
    EXPECT_EQ(listed[4]["work_date"], "2025-10-01");
    EXPECT_EQ(listed[0].size(), 5u);
    EXPECT_EQ(other_->get("/api/ta/holidays").json()["items"], Json::array());
}

TEST_F(HolidayRoutes, ASaveWithoutARealDateOrANameIsRefused) {
    // The first body has the right shape but names a day that February does not have. A slash or a
    // time of day is refused too, and a name made only of spaces counts as missing. All of these
    // share one message.
    for (const Json& body : {Json{{"work_date", "2025-02-30"}, {"name", "无此日"}}, Json{{"work_date", ""}, {"name", "空"}},
                             Json{{"work_date", "2025-07-01"}, {"name", " \u3000"}},
                             Json{{"work_date", "2025/07/01"}, {"name", "斜杠"}},
                             Json{{"work_date", "2025-07-01 00:00"}, {"name", "带时刻"}}})
        expect_refusal(save(*admin_, body), 400, "请填写有效日期与节假日名称", body.dump());
    // A missing name, a null kind and a numeric region fail on the body's form, so they answer 422
    // before the date and name are judged.
    for (const Json& body : {Json{{"work_date", "2025-07-01"}}, Json{{"work_date", "2025-07-01"}, {"name", "x"}, {"kind", nullptr}},
                             Json{{"work_date", "2025-07-01"}, {"name", "x"}, {"region", 5}}})
        EXPECT_EQ(save(*admin_, body).status, 422) << body.dump();
    Console viewer = console_of({.org_num = kOrg, .id = 98110}, 1, "37");
    expect_refusal(save(viewer, Json{{"work_date", "2025-07-01"}, {"name", "无权"}}), 403, "当前账号没有此权限");
    // The same account may read the list, so the refusal above concerns writing only.
    EXPECT_EQ(viewer.get("/api/ta/holidays").status, 200);
}

// A preset writes a region's whole list into one year. The cases cover the choice of list, the
// range of years and the stored region.
TEST_F(HolidayRoutes, APresetFillsOneClampedYearFromItsRegionsList) {
    struct Case {
        Json body;
        int applied;
        const char* first_date;
        const char* region;
        const char* first_name;
    };
    // Years are held to 2024 through 2035: 2019 becomes 2024 and 2040 becomes 2035. The region is
    // trimmed and put in capitals. Only "US" and "GLOBAL" pick the list of six here; "USA" and an
    // empty region get the list of eight that "CN" has, yet are stored under their own text.
    const Case cases[] = {
        {{{"region", "CN"}, {"year", 2019}}, 8, "2024-01-01", "CN", "元旦"},
        {{{"region", " us "}, {"year", 2040}}, 6, "2035-01-01", "US", "New Year's Day"},
        {{{"region", "global"}, {"year", 2030}}, 6, "2030-01-01", "GLOBAL", "New Year's Day"},
        {{{"region", "USA"}, {"year", 2031}}, 8, "2031-01-01", "USA", "元旦"},
        {{{"region", ""}, {"year", 2032}}, 8, "2032-01-01", "", "元旦"},
    };
    // Each case ends in a different year, so no preset overwrites the rows of another, and 2026
    // stays free for the steps below.
    for (const auto& c : cases) {
        auto r = other_->send("POST", "/api/ta/holidays/preset", c.body);
        ASSERT_EQ(r.status, 200) << c.body.dump() << r.body;
        EXPECT_EQ(r.json(), (Json{{"applied", c.applied}, {"ok", true}}));
        Json h = holiday_on(kOtherOrg, c.first_date);
        EXPECT_EQ(h["region"], c.region);
        EXPECT_EQ(h["name"], c.first_name);
    }
    EXPECT_EQ(holiday_on(kOtherOrg, "2035-11-26")["name"], "Thanksgiving Day");
    EXPECT_EQ(holiday_on(kOtherOrg, "2024-10-05")["name"], "国庆节调休");
    EXPECT_EQ(holiday_on(kOtherOrg, "2024-10-05")["kind"], "holiday");

    // A working day of a listed date becomes a day off; applying again writes the same rows.
    EXPECT_EQ(save(*other_, Json{{"work_date", "2026-05-02"}, {"name", "调班"}, {"kind", "workday_override"}}).status, 200);
    for (int i = 0; i < 2; ++i) {
        auto r = other_->send("POST", "/api/ta/holidays/preset", Json{{"region", "cn"}, {"year", 2026}});
        // The number counts the dates written, not those changed, so the second run answers 8 as
        // well.
        EXPECT_EQ(r.json()["applied"], 8);
    }
    // The id is read from the row itself; the comparison is about the other three values.
    EXPECT_EQ(holiday_on(kOtherOrg, "2026-05-02"), (Json{{"id", holiday_on(kOtherOrg, "2026-05-02")["id"]},
                                                         {"name", "劳动节调休"},
                                                         {"kind", "holiday"},
                                                         {"region", "CN"}}));
    // Eight and not nine: the working day saved before on 2026-05-02 was replaced by the preset's
    // row.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.holidays WHERE org_num = " + n(kOtherOrg) +
                     " AND work_date LIKE '2026-%'"),
              "8");
    // The region is required, although the year may be left out.
    EXPECT_EQ(other_->send("POST", "/api/ta/holidays/preset", Json{{"year", 2026}}).status, 422);
}

TEST_F(HolidayRoutes, ChangingAPastDateRecomputesItsStoredDaysAndAFutureOneNothing) {
    // Two employees on the date to be changed, one day next to it and one in the future: together
    // they show how far a recompute reaches.
    stale_day(kOrg, 98102, "2020-03-02");
    stale_day(kOrg, 98103, "2020-03-02");
    stale_day(kOrg, 98102, "2020-03-03");
    stale_day(kOrg, 98102, "2099-03-02");
    // The date is sent without zeros, so the recompute must look for the canonical form to find
    // the stored days.
    EXPECT_EQ(save(*admin_, Json{{"work_date", "2020-3-2"}, {"name", "过去的假日"}}).status, 200);
    EXPECT_TRUE(recomputed(kOrg, 98102, "2020-03-02"));
    EXPECT_TRUE(recomputed(kOrg, 98103, "2020-03-02"));
    EXPECT_EQ(record_field(kOrg, 98102, "2020-03-02", "status"), "rest") << "the holiday is a day off now";
    // The day after keeps its old stamp: only the changed date is recomputed.
    EXPECT_FALSE(recomputed(kOrg, 98102, "2020-03-03"));

    EXPECT_EQ(save(*admin_, Json{{"work_date", "2099-03-02"}, {"name", "将来的假日"}}).status, 200);
    // The holiday is saved, but a stored day that lies ahead is left alone.
    EXPECT_FALSE(recomputed(kOrg, 98102, "2099-03-02"));

    // Deleting the past date gives the day back its weekday rule; another organisation's delete does nothing.
    std::int64_t id = holiday_on(kOrg, "2020-03-02")["id"];
    // The answer is the same as for a real delete, so the next line has to look at the row.
    EXPECT_EQ(del(*other_, "/api/ta/holidays/" + n(id)).json(), (Json{{"ok", true}}));
    EXPECT_EQ(holiday_on(kOrg, "2020-03-02")["id"], id);
    // Both days were recomputed by the save: age them again, so that the delete's own recompute shows.
    exec("UPDATE attendance_native.daily_records SET recomputed_at = '2000-01-01' WHERE org_num = " + n(kOrg) +
         " AND work_date = '2020-03-02'");
    EXPECT_EQ(del(*admin_, "/api/ta/holidays/" + n(id)).json(), (Json{{"ok", true}}));
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.holidays WHERE id = " + n(id)), "0");
    EXPECT_NE(record_field(kOrg, 98102, "2020-03-02", "status"), "rest");
    // A Monday without punches under the built-in rule, judged automatically: absent.
    for (int user : {98102, 98103}) {
        EXPECT_TRUE(recomputed(kOrg, user, "2020-03-02")) << user;
        EXPECT_EQ(record_field(kOrg, user, "2020-03-02", "status"), "absent") << user;
    }
    // Deleting an id that is already gone still answers 200.
    EXPECT_EQ(del(*admin_, "/api/ta/holidays/" + n(id)).status, 200);
    // Neither saving nor deleting a holiday leaves an audit row, unlike the group routes.
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) + " AND action LIKE 'ta.holiday%'"), "0");
}

// The routes served in-process with a clock of the test's choosing.
class HolidayRoutesAtAFixedMoment : public testing::AttendanceDatabase {
protected:
    static void SetUpTestSuite() {
        // The clock is made first because the routes are registered with it. The tests later set
        // this same object, and the running server sees the new time.
        clock_ = std::make_unique<FixedClock>(0);
        Routes routes(pool());
        ta_shifts::register_routes(routes, *clock_);
        server_ = std::make_unique<tessaro::testing::InProcessServer>(http::Application(routes.take(), {}));
        // The role comes before the employee, whose row needs its id; the session then logs that
        // employee in.
        std::int32_t role = tessaro::testing::insert_role(db(), {.org_num = kClockOrg, .title = "时钟管理员", .scope = 2});
        employee({.org_num = kClockOrg, .id = 98301, .role_id = role});
        admin_ = std::make_unique<Console>(server_->client(), tessaro::testing::insert_session(db(), 98301));
        add_employees({{.org_num = kClockOrg, .id = 98302}});
    }
    // The server goes before the clock, since its routes read the clock for as long as they can be
    // called.
    static void TearDownTestSuite() {
        admin_.reset();
        server_.reset();
        clock_.reset();
    }
    // The clock at a local time of a date.
    static void set_local(const std::string& date, const std::string& hhmm) { clock_->set(testing::at(date, hhmm)); }
    static inline std::unique_ptr<FixedClock> clock_;
    static inline std::unique_ptr<tessaro::testing::InProcessServer> server_;
    static inline std::unique_ptr<Console> admin_;
};

TEST_F(HolidayRoutesAtAFixedMoment, TodayIsRecomputedAndTomorrowIsNot) {
    // One employee has a stored day on each side of the midnight that the test crosses.
    for (const char* date : {"2024-05-06", "2024-05-07"})
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, recomputed_at) VALUES (" +
             n(kClockOrg) + ", 98302, '" + date + "', '2000-01-01')");
    auto recomputed = [&](const std::string& date) {
        return record_field(kClockOrg, 98302, date, "recomputed_at > '2001-01-01'") == "t";
    };
    // One minute before midnight, 2024-05-07 is still tomorrow, so saving it recomputes nothing.
    set_local("2024-05-06", "23:59");
    EXPECT_EQ(admin_->send("POST", "/api/ta/holidays", Json{{"work_date", "2024-05-07"}, {"name", "明天"}}).status, 200);
    EXPECT_FALSE(recomputed("2024-05-07"));
    EXPECT_EQ(admin_->send("POST", "/api/ta/holidays", Json{{"work_date", "2024-5-6"}, {"name", "今天"}}).status, 200);
    EXPECT_TRUE(recomputed("2024-05-06"));

    // One minute later the same date has become today, and deleting its holiday reaches the stored
    // day.
    set_local("2024-05-07", "00:00");
    std::string id = scalar("SELECT id FROM attendance_native.holidays WHERE org_num = " + n(kClockOrg) +
                            " AND work_date = '2024-05-07'");
    EXPECT_EQ(admin_->send_text("DELETE", "/api/ta/holidays/" + id, "", "").status, 200);
    EXPECT_TRUE(recomputed("2024-05-07")) << "at local midnight the date is today";
}

TEST_F(HolidayRoutesAtAFixedMoment, APresetWithoutAYearFillsTheClocksYear) {
    set_local("2027-12-31", "23:59");
    // A null year is accepted and means the same as a missing one: the clock's year.
    EXPECT_EQ(admin_->send("POST", "/api/ta/holidays/preset", Json{{"region", "CN"}, {"year", nullptr}}).json()["applied"], 8);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.holidays WHERE org_num = " + n(kClockOrg) +
                     " AND work_date LIKE '2027-%'"),
              "8");
    // Minute 0 of New Year's Day, one minute after the moment above, so the year must move from
    // 2027 to 2028.
    clock_->set(*date_minute_to_timestamp("2028-01-01", 0));
    EXPECT_EQ(admin_->send("POST", "/api/ta/holidays/preset", Json{{"region", "US"}}).json()["applied"], 6);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.holidays WHERE org_num = " + n(kClockOrg) +
                     " AND work_date LIKE '2028-%'"),
              "6");
}

}  // namespace
}  // namespace tessaro::ta
