// The day engine's tables as the schema script leaves them: constraints, unique keys, what deleting
// an account, a punch, a terminal or a shift does, the widening of the day status check, and the
// seed shifts of a new organisation.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "core/db/schema.hpp"
#include "attendance_fixture.hpp"

namespace tessaro::ta {
namespace {

class DayTables : public testing::AttendanceDatabase {
protected:
    // Tells whether the database takes a statement. Just SQL errors count as a refusal; another
    // failure, such as a lost connection, passes through and fails the test. A syntax error is an
    // SQL error too, so a case that expects a refusal must be correct in everything but the value
    // it tests.
    static bool accepted(const std::string& sql) {
        try {
            exec(sql);
            return true;
        } catch (const pqxx::sql_error&) {
            return false;
        }
    }

    // Adds a punch on a fixed date and returns its id. The extra columns and values are appended
    // as they are, so each must begin with a comma and their order must match. An omitted ext is
    // stored as an empty text, not as null.
    static std::int64_t add_punch(int org, int user, const std::string& ext = "", const std::string& more_columns = "",
                                  const std::string& more_values = "") {
        return id_of("INSERT INTO attendance_native.punches (org_num, user_id, work_date, external_event_id" +
                     more_columns + ") VALUES (" + std::to_string(org) + ", " + std::to_string(user) +
                     ", '2024-03-04', '" + ext + "'" + more_values + ") RETURNING id");
    }

    // Finds the check by its content, any check on the table that mentions missing_punch, and
    // reports name=true or name=false for whether it allows 'field'. A leftover check under
    // another name would thus appear as a second entry. The doubled quotes make the pattern look
    // for the word with its quotes.
    static std::string status_checks() {
        return scalar(
            "SELECT string_agg(conname || '=' || (pg_get_constraintdef(oid) LIKE '%''field''%')::text, ',' ORDER BY conname) "
            "FROM pg_constraint WHERE conrelid = 'attendance_native.daily_records'::regclass AND contype = 'c' "
            "AND pg_get_constraintdef(oid) LIKE '%missing_punch%'");
    }
};

// Punches without an outer id do not collide, so two of them are accepted for one person and day.
// The id evt-1 is refused a second time within organisation 301 but accepted in 302.
TEST_F(DayTables, OuterEventIdsAreUniquePerOrganisation) {
    employee({.org_num = 301, .id = 30101});
    employee({.org_num = 302, .id = 30201});
    EXPECT_TRUE(accepted("INSERT INTO attendance_native.punches (org_num, user_id, work_date) VALUES (301, 30101, '2024-03-04')"));
    EXPECT_TRUE(accepted("INSERT INTO attendance_native.punches (org_num, user_id, work_date) VALUES (301, 30101, '2024-03-04')"));
    add_punch(301, 30101, "evt-1");
    EXPECT_FALSE(accepted("INSERT INTO attendance_native.punches (org_num, user_id, work_date, external_event_id) "
                          "VALUES (301, 30101, '2024-03-04', 'evt-1')"));
    EXPECT_TRUE(accepted("INSERT INTO attendance_native.punches (org_num, user_id, work_date, external_event_id) "
                         "VALUES (302, 30201, '2024-03-04', 'evt-1')"));
}

TEST_F(DayTables, OneDayRecordPerEmployeeAndDate) {
    employee({.org_num = 311, .id = 31101});
    const std::string insert =
        "INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status) VALUES (311, 31101, '2024-03-04', 'field')";
    EXPECT_TRUE(accepted(insert));
    EXPECT_FALSE(accepted(insert));
    // The insert named none of these four columns, so this reads their defaults.
    EXPECT_EQ(scalar("SELECT result_version || '/' || signed_version || '/' || presence_state || '/' || settlement_state "
                     "FROM attendance_native.daily_records WHERE org_num = 311"),
              "1/0/unknown/settled");
}

// The first two cases use different dates, so the rule of one record per day can play no part in
// either result. The two accepted cases show that the columns are otherwise in order: the away
// event with 'exempted' differs from the refused one just in its status.
TEST_F(DayTables, ValuesOutsideTheirListsAreRefused) {
    employee({.org_num = 321, .id = 32101});
    const std::string base = "INSERT INTO attendance_native.";
    const std::pair<std::string, bool> cases[] = {
        {"daily_records (org_num, user_id, work_date, status) VALUES (321, 32101, '2024-03-01', 'weird')", false},
        {"daily_records (org_num, user_id, work_date, signback_status) VALUES (321, 32101, '2024-03-02', 'done')", false},
        {"punches (org_num, user_id, work_date, punch_type) VALUES (321, 32101, '2024-03-04', 'exit')", false},
        {"punches (org_num, user_id, work_date, source_type) VALUES (321, 32101, '2024-03-04', 'fax')", false},
        {"punches (org_num, user_id, work_date, user_signback_status) VALUES (321, 32101, '2024-03-04', 'ok')", false},
        {"punches (org_num, user_id, work_date, source_type, punch_type) VALUES (321, 32101, '2024-03-04', 'manual_makeup', 'field')",
         true},
        {"away_events (org_num, user_id, work_date, out_at, status) VALUES (321, 32101, '2024-03-04', now(), 'lost')", false},
        {"away_events (org_num, user_id, work_date, out_at, status) VALUES (321, 32101, '2024-03-04', now(), 'exempted')", true},
    };
    for (const auto& [sql, ok] : cases) EXPECT_EQ(accepted(base + sql), ok) << sql;
}

// An absence is unique by its exit punch. Without one, out_punch_id is null and the same insert
// passes twice; with a punch id, the second insert is refused.
TEST_F(DayTables, PresenceSegmentsNeedNoExitPunch) {
    employee({.org_num = 331, .id = 33101});
    const std::string insert =
        "INSERT INTO attendance_native.away_events (org_num, user_id, work_date, out_at, source_type) "
        "VALUES (331, 33101, '2024-03-04', now(), 'presence_api')";
    EXPECT_TRUE(accepted(insert));
    EXPECT_TRUE(accepted(insert));
    auto p = add_punch(331, 33101);
    const std::string twice = "INSERT INTO attendance_native.away_events (org_num, user_id, work_date, out_at, out_punch_id) "
                              "VALUES (331, 33101, '2024-03-04', now(), " + std::to_string(p) + ")";
    EXPECT_TRUE(accepted(twice));
    EXPECT_FALSE(accepted(twice));
}

// The steps build on each other, since each count depends on what the deletions before it left.
// Two absences start from different exit punches but share one return punch, so removing that
// punch touches both and removing one exit touches one.
TEST_F(DayTables, DeletingRowsCarriesOverAsTheKeysSay) {
    employee({.org_num = 341, .id = 34101});
    auto device = id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type) "
                        "VALUES (341, 'GATE1', '大门', 'visual_terminal') RETURNING id");
    auto shift = id_of("INSERT INTO attendance_native.shifts (org_num, code, name) VALUES (341, 'DAY', '白班') RETURNING id");
    // The terminal's name is stored in the punch next to its id, and that copy is what remains
    // once the terminal is gone.
    auto out = add_punch(341, 34101, "", ", device_id, device_name", ", " + std::to_string(device) + ", '大门'");
    auto back = add_punch(341, 34101);
    auto later = add_punch(341, 34101);
    exec("INSERT INTO attendance_native.away_events (org_num, user_id, work_date, out_at, out_punch_id, in_punch_id) "
         "VALUES (341, 34101, '2024-03-04', now(), " + std::to_string(out) + ", " + std::to_string(back) + "), "
         "(341, 34101, '2024-03-04', now(), " + std::to_string(later) + ", " + std::to_string(back) + ")");
    exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, shift_id, shift_name) "
         "VALUES (341, 34101, '2024-03-04', " + std::to_string(shift) + ", '白班')");
    // The daily_id is a plain 1, not read back from the record inserted above. The row is there to
    // show that the history outlives the day record and the account.
    exec("INSERT INTO attendance_native.daily_review_history (org_num, daily_id, user_id, work_date, action) "
         "VALUES (341, 1, 34101, '2024-03-04', 'review')");

    exec("DELETE FROM attendance_native.devices WHERE id = " + std::to_string(device));
    // The punch survives without its terminal: the reference becomes null and the name stays. The
    // shift below behaves the same way towards the day record.
    EXPECT_EQ(scalar("SELECT coalesce(device_id::text, 'null') || '/' || device_name FROM attendance_native.punches "
                     "WHERE id = " + std::to_string(out)),
              "null/大门");
    exec("DELETE FROM attendance_native.shifts WHERE id = " + std::to_string(shift));
    EXPECT_EQ(scalar("SELECT coalesce(shift_id::text, 'null') || '/' || shift_name FROM attendance_native.daily_records "
                     "WHERE org_num = 341"),
              "null/白班");
    exec("DELETE FROM attendance_native.punches WHERE id = " + std::to_string(back));
    // Losing the return punch clears the reference and keeps the absence, so both rows are still
    // there.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_events WHERE org_num = 341 AND in_punch_id IS NULL"), "2");
    exec("DELETE FROM attendance_native.punches WHERE id = " + std::to_string(out));
    // Losing the exit punch removes the absence that began with it. The one that starts from the
    // later punch remains.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_events WHERE org_num = 341"), "1");

    exec("DELETE FROM vorn_common.think_admin WHERE id = 34101");
    // One punch, one day record and one absence were left before the account was deleted, so the
    // sum falls from 3 to 0.
    EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM attendance_native.punches WHERE org_num = 341) + "
                     "(SELECT count(*) FROM attendance_native.daily_records WHERE org_num = 341) + "
                     "(SELECT count(*) FROM attendance_native.away_events WHERE org_num = 341)"),
              "0");
    // The review history stays, although the person and the day it speaks of are gone.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.daily_review_history WHERE org_num = 341"), "1");
}

// The schema step may run again on a finished database; it must neither add a second check nor
// change the first.
TEST_F(DayTables, TheStatusCheckIsWidenedOnce) {
    EXPECT_EQ(status_checks(), "daily_records_status_check=true");
    ASSERT_TRUE(db::run_schema_step(pool()));
    EXPECT_EQ(status_checks(), "daily_records_status_check=true");
}

TEST_F(DayTables, AnOlderCheckUnderAnotherNameIsReplaced) {
    // Works on a database of its own, because changing the constraint in the shared one would
    // affect the other tests of the suite.
    tessaro::testing::TestDatabase older;
    // Recreates a check that lacks 'field' and has another name, so the step has to find it by
    // what it says.
    older.exec("ALTER TABLE attendance_native.daily_records DROP CONSTRAINT daily_records_status_check;"
               "ALTER TABLE attendance_native.daily_records ADD CONSTRAINT ta_daily_status_chk CHECK (status IN "
               "('normal','late','early_leave','late_and_early','missing_punch','absent','leave','trip','rest','overtime'))");
    db::PoolOptions options;
    options.limits = {8, 4, 1};
    auto pool = db::DbPool::open(older.url(), options);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(db::run_schema_step(*pool));
    // The same question as status_checks, put to this test's own database, since the fixture's
    // helper asks the shared one.
    auto checks = [&] {
        return older.scalar(
            "SELECT string_agg(conname || '=' || (pg_get_constraintdef(oid) LIKE '%''field''%')::text, ',' ORDER BY conname) "
            "FROM pg_constraint WHERE conrelid = 'attendance_native.daily_records'::regclass AND contype = 'c' "
            "AND pg_get_constraintdef(oid) LIKE '%missing_punch%'");
    };
    // A single entry proves both halves: the old check is gone, not merely joined by the wider
    // one, and the new one carries the usual name.
    EXPECT_EQ(checks(), "daily_records_status_check=true");

    // A check that already allows 'field' stays as it is, whatever its name.
    older.exec("ALTER TABLE attendance_native.daily_records DROP CONSTRAINT daily_records_status_check;"
               "ALTER TABLE attendance_native.daily_records ADD CONSTRAINT ta_daily_status_chk CHECK (status IN "
               "('normal','late','early_leave','late_and_early','missing_punch','absent','leave','trip','field','rest','overtime'))");
    ASSERT_TRUE(db::run_schema_step(*pool));
    EXPECT_EQ(checks(), "ta_daily_status_chk=true");
}

TEST_F(DayTables, ANewOrganisationReceivesTheSeedShiftsAndItsGroup) {
    tessaro::testing::insert_organisation(db(), {.org_num = 351, .name = "新组织"});
    ASSERT_TRUE(db::run_schema_step(pool()));
    // The second run must add nothing. Seeding twice would show up as repeated codes in the list
    // below.
    ASSERT_TRUE(db::run_schema_step(pool()));
    // Ordering by id shows the order in which the shifts were added, with DAY first and the one
    // default.
    EXPECT_EQ(scalar("SELECT string_agg(code || ':' || is_default::text, ',' ORDER BY id) FROM attendance_native.shifts "
                     "WHERE org_num = 351"),
              "DAY:true,MORNING:false,EVENING:false,NIGHT:false,FLEX:false");
    // The join goes through default_shift_id, so the group must point at an existing shift for a
    // row to come back at all.
    EXPECT_EQ(scalar("SELECT g.name || '/' || s.code || '/' || g.workdays::text || '/' || g.require_signback::text "
                     "FROM attendance_native.attendance_groups g JOIN attendance_native.shifts s ON s.id = g.default_shift_id "
                     "WHERE g.org_num = 351"),
              "全员标准考勤组/DAY/{1,2,3,4,5}/false");
    // Minutes of the day: 1320 is 22:00 and 390 is 06:30 the next morning, which is why
    // crosses_midnight is true. That spans 120 + 390 = 510 minutes, or 8 hours of work after the
    // 30 minute break.
    EXPECT_EQ(scalar("SELECT start_minute || '-' || end_minute || '/' || crosses_midnight || '/' || break_minutes "
                     "FROM attendance_native.shifts WHERE org_num = 351 AND code = 'NIGHT'"),
              "1320-390/true/30");
}

}  // namespace
}  // namespace tessaro::ta
