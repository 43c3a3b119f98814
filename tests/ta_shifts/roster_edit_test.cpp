// The roster's writers through the real server: the single-cell editor (its refusals, canonical dates,
// the stored window and source, the day recompute up to today, the audit row) and the batch undo (a
// batch, an edit and an undo restoring every cell and every affected day record; a second undo, also
// one that overlaps the first, refused with 409; unreadable lists; batches above one statement's
// chunk). Beside them the libraries the batch tools share: the snapshot writer with its prune, the
// approved request days, the recompute of touched days at a fixed moment, and the group members.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/routes.hpp"
#include "roster_fixture.hpp"
#include "support/inprocess_server.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_shifts/roster/group_members.hpp"
#include "ta_shifts/roster/roster_routes.hpp"
#include "ta_shifts/roster_undo/approved_request_days.hpp"
#include "ta_shifts/roster_undo/schedule_recompute.hpp"
#include "ta_shifts/roster_undo/schedule_snapshots.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using testing::at;
using testing::n;
using testing::q;

// Helpers such as dates_of and cells_of, and the clean-up deletes, select by organisation number
// alone. The cells that RosterCellEdit and RosterUndo compare therefore live under different
// numbers. kOtherOrg supplies the foreign employee, the foreign shift and the foreign console that
// must be refused.
constexpr int kOrg = 9201;
constexpr int kOtherOrg = 9202;
constexpr int kUndoOrg = 9203;
constexpr int kLibraryOrg = 9204;
constexpr int kClockOrg = 9205;
// The manager console below is bound to kDept, so an employee placed in kOtherDept is what
// triggers its out-of-department refusal.
constexpr int kDept = 92011, kOtherDept = 92012;

// The columns of a stored cell that an edit or an undo decides.
std::string cell_columns(int org, int user, const std::string& date) {
    // Organisation, user and date form the key of a cell, so the query yields one row at most.
    // updated_by is not among the columns, which is why a test that cares about the writer reads
    // it with a query of its own.
    return "SELECT shift_id, is_rest_day, source, note, custom_start_minute, custom_end_minute, custom_flexible_minutes, "
           "custom_crosses_midnight FROM attendance_native.schedules WHERE org_num = " + n(org) +
           " AND user_id = " + n(user) + " AND work_date = '" + date + "'";
}

// The consoles, employees and shifts are made once and shared by all tests of the suite. The tests
// compare complete lists of an employee's dates, so each one has to leave the organisation without
// cells, or the next one sees foreign dates in its expected string.
class RosterCellEdit : public testing::RosterRoutes {
protected:
    static void SetUpTestSuite() {
        start_server();
        department(kOrg, kDept, "一部");
        department(kOrg, kOtherDept, "二部");
        // The number after the employee is the role level and the text after it the rules. The
        // three consoles cover level 2, level 1 with kDept as its department, and level 0 holding
        // only rule 30.
        admin_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 920100}, 2));
        manager_ = std::make_unique<Console>(console(login({.org_num = kOrg, .id = 920110}, 1, "", n(kDept))));
        clerk_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 920111}, 0, "30"));
        // 920103 is marked deleted and 920201 belongs to another organisation. An edit of either
        // must end in the same 404, so the answer does not reveal which of the two applies.
        add_employees({{.org_num = kOrg, .id = 920101, .department_id = kDept},
                       {.org_num = kOrg, .id = 920102, .department_id = kOtherDept},
                       {.org_num = kOrg, .id = 920103, .is_delete = 1},
                       {.org_num = kOtherOrg, .id = 920201}});
        // Shift times are minutes after midnight: 540 is 09:00 and 1080 is 18:00.
        day_ = shift(kOrg, "D", "白班", 540, 1080);
        foreign_ = shift(kOtherOrg, "F", "别家", 540, 1080);
    }
    static void TearDownTestSuite() {
        // This static function hides the one of the base class, so GoogleTest will not run the
        // base's by itself. It has to be called by hand, and last, once the consoles that talk to
        // the server are gone.
        admin_.reset();
        manager_.reset();
        clerk_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    static tessaro::testing::HttpResult edit(const Console& c, Json body) {
        // The route requires work_date even when apply_dates decides the days. Filling it in here
        // means that a 422 received through this helper is about some other field of the body.
        if (!body.contains("work_date")) body["work_date"] = "";
        return c.send("PUT", "/api/ta/schedules/cell", body);
    }
    static std::string dates_of(int user) {
        // The coalesce turns "no cells" into an empty string, because string_agg over no rows
        // gives NULL. Sorting the dates as text gives calendar order as long as they are stored
        // zero-padded.
        return scalar("SELECT coalesce(string_agg(work_date, ',' ORDER BY work_date), '') FROM "
                      "attendance_native.schedules WHERE org_num = " + n(kOrg) + " AND user_id = " + n(user));
    }
    static inline std::unique_ptr<Console> admin_, manager_, clerk_;
    static inline std::int64_t day_ = 0, foreign_ = 0;
};

TEST_F(RosterCellEdit, DatesAreStoredInTheirCanonicalFormOnce) {
    // With apply_dates present, work_date is not even parsed, so its nonsense value does no harm.
    // The first two entries both become 2099-06-02 once trimmed and padded, which leaves two days
    // to write out of three entries.
    auto r = edit(*admin_, {{"user_id", 920101}, {"work_date", "not a date"},
                            {"apply_dates", {"2099-6-2", " 2099-06-02 ", "2099-06-03"}}, {"shift_id", day_}});
    ASSERT_EQ(r.status, 200) << r.body;
    // updated counts the distinct days after normalising, 2 here, not the 3 entries that were
    // sent.
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"cleared", false}, {"updated", 2}}));
    EXPECT_EQ(dates_of(920101), "2099-06-02,2099-06-03");
    // Without apply_dates the single work_date is used, and it passes through the same trimming
    // and padding.
    EXPECT_EQ(edit(*admin_, {{"user_id", 920101}, {"work_date", " 2099-6-4"}, {"is_rest_day", true}}).status, 200);
    EXPECT_EQ(dates_of(920101), "2099-06-02,2099-06-03,2099-06-04");
    // The grid's window finds every one of them.
    Json g = admin_->get("/api/ta/schedules?from=2099-06-01&to=2099-06-07&user_ids=920101").json();
    // Compared as text, "2099-6-4" would sort after "2099-06-07" and drop out of a window that
    // compares strings. Padding on write is what keeps such a day inside its week.
    EXPECT_EQ(g["schedules"].size(), 3u);
    // Another form of a stored date is the same cell.
    EXPECT_EQ(edit(*admin_, {{"user_id", 920101}, {"work_date", "2099-06-4"}, {"clear", true}}).json(),
              (Json{{"ok", true}, {"cleared", true}, {"updated", 1}}));
    EXPECT_EQ(dates_of(920101), "2099-06-02,2099-06-03");
    exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kOrg));
}

// Each row of the table breaks one rule and leaves the rest of its body valid, so the expected
// message tells which check answered. The requests after the table cover what does not fit it:
// missing rules, malformed bodies, the read-only role and the exact limit of days.
TEST_F(RosterCellEdit, RefusalsComeInTheirOrderAndWriteNothing) {
    struct Case {
        // Borrowed from the fixture's unique_ptr, which outlives the table.
        const Console* who;
        Json body;
        int status;
        std::string message;
    };
    // Three lists around the limit of 62 days: one day too many, exactly the limit, and 70 entries
    // that name only 62 different days.
    std::vector<std::string> dates63, dates62, repeated70;
    for (int i = 0; i < 63; ++i) {
        // Adding days to a sys_days steps correctly over month ends. Index 62, the last one, is
        // 2099-03-04: 31 days of January, 28 of February and 4 of March make 63.
        auto d = std::chrono::sys_days(std::chrono::year(2099) / 1 / 1) + std::chrono::days(i);
        std::chrono::year_month_day v{d};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(v.year()), static_cast<unsigned>(v.month()),
                      static_cast<unsigned>(v.day()));
        dates63.push_back(buf);
    }
    dates62.assign(dates63.begin(), dates63.begin() + 62);
    repeated70 = dates62;
    // The leading space makes each repeat a different string but the same date, so comparing the
    // raw strings would not find the duplicates.
    for (int i = 0; i < 8; ++i) repeated70.push_back(" " + dates62[i]);
    const Case cases[] = {
        {clerk_.get(), {{"user_id", 920101}, {"work_date", "2099-01-01"}}, 403, "无权操作其他员工的考勤数据"},
        {manager_.get(), {{"user_id", 920102}, {"work_date", "2099-01-01"}}, 403, "目标员工不在您所辖部门范围内"},
        {admin_.get(), {{"user_id", 0}, {"work_date", "2099-01-01"}}, 400, "员工参数无效"},
        {admin_.get(), {{"user_id", 920201}, {"work_date", "2099-01-01"}}, 404, "目标员工不属于当前组织或已删除"},
        {admin_.get(), {{"user_id", 920103}, {"work_date", "2099-01-01"}}, 404, "目标员工不属于当前组织或已删除"},
        {admin_.get(), {{"user_id", 920101}, {"work_date", "2099-02-30"}}, 400, "日期参数无效"},
        {admin_.get(), {{"user_id", 920101}, {"work_date", "2099-01-01"}, {"apply_dates", {"2099-01-02", "x"}}}, 400,
         "日期参数无效"},
        {admin_.get(), {{"user_id", 920101}, {"work_date", "2099-01-01"}, {"apply_dates", dates63}}, 400,
         "单次最多同时修改 62 天"},
        {admin_.get(), {{"user_id", 920101}, {"work_date", "2099-01-01"}, {"shift_id", foreign_}}, 400,
         "指定班次不属于当前组织"},
        {admin_.get(), {{"user_id", 920101}, {"work_date", "2099-01-01"}, {"shift_id", 987654321}}, 400,
         "指定班次不属于当前组织"},
    };
    // The start of the body labels a failing case. It is cut at 120 characters because the body
    // with 63 dates would otherwise fill the output.
    for (const Case& c : cases) expect_refusal(edit(*c.who, c.body), c.status, c.message, c.body.dump().substr(0, 120));
    // Most rows aim at 920101, including those with valid dates beside an invalid one, so an empty
    // list also shows that a refused request does not store part of its days.
    EXPECT_EQ(dates_of(920101), "");

    // Level 0 without any rule may not even change its own roster. The message differs from the
    // clerk's in the table: there the permission exists but does not reach other employees, here
    // it is missing altogether.
    Console nobody = console_of({.org_num = kOrg, .id = 920112}, 0);
    expect_refusal(edit(nobody, {{"user_id", 920112}, {"work_date", "2099-01-01"}}), 403, "当前账号没有此权限");
    // Role level 1 needs no rule; rule 30 lets a level-0 user change their own roster.
    EXPECT_EQ(edit(*manager_, {{"user_id", 920110}, {"work_date", "2099-01-01"}}).status, 200);
    // The body names neither a shift nor a rest day, and that is still a valid edit.
    EXPECT_EQ(edit(*clerk_, {{"user_id", 920111}, {"work_date", "2099-01-01"}}).status, 200);
    // The body reader refuses before anything else.
    EXPECT_EQ(edit(*admin_, {{"user_id", "920101"}}).status, 422);
    // Sent directly, because edit() would add the missing work_date and hide the error this line
    // is after.
    EXPECT_EQ(admin_->send("PUT", "/api/ta/schedules/cell", Json{{"user_id", 920101}}).status, 422);
    // note may be left out, as in most requests here, but an explicit null is not accepted in its
    // place.
    EXPECT_EQ(edit(*admin_, {{"user_id", 920101}, {"work_date", "2099-01-01"}, {"note", nullptr}}).status, 422);
    // This role has level 2, so only its read-only flag can cause the refusal. Through the full
    // server the answer is this longer message. The bare routes of RosterAtAFixedMoment answer the
    // same kind of request with a message of their own.
    Console readonly = console(login({.org_num = kOrg, .id = 920113}, 2, "", "", true));
    expect_refusal(edit(readonly, {{"user_id", 920101}, {"work_date", "2099-01-01"}}), 403,
                   "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作");

    // Exactly 62 days pass, so the limit is inclusive.
    EXPECT_EQ(edit(*admin_, {{"user_id", 920101}, {"work_date", "x"}, {"apply_dates", dates62}}).json()["updated"], 62);
    // 70 entries pass as well: duplicates are removed before the days are counted against the
    // limit.
    EXPECT_EQ(edit(*admin_, {{"user_id", 920102}, {"work_date", "x"}, {"apply_dates", repeated70}}).json()["updated"], 62);
    exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kOrg));
}

TEST_F(RosterCellEdit, TheStoredCellTakesTheNormalisedWindowAndTheManualSource) {
    const std::string date = "2099-03-01";
    // The rows are counted by resource, which is the edited employee, and by actor, which is the
    // admin. Edits by the manager or the clerk do not enter the number.
    const std::string audit_rows = "SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                                   " AND action = 'ta.schedule.cell' AND resource_id = 920101 AND actor = 920100";
    // Earlier tests of the suite edit the same employee through the same admin and leave audit
    // rows behind. The test therefore compares with a starting count instead of expecting a fixed
    // total.
    const int audited = std::stoi(scalar(audit_rows));
    // The cell starts with the source "batch", so finding "manual" afterwards shows that the edit
    // replaced the source and did not just keep the old row's value.
    roster_cell(kOrg, 920101, date, std::nullopt, false, "NULL, NULL, NULL, NULL", "batch");
    auto r = edit(*admin_, {{"user_id", 920101}, {"work_date", date}, {"shift_id", day_}, {"note", "  早到 "},
                            {"custom_start_minute", 1440}, {"custom_end_minute", 600}, {"custom_flexible_minutes", 300}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Window values out of range are corrected, not refused. 1440 is one past the last minute of a
    // day, 1439, and becomes null. 600 is kept. 300 flexible minutes come down to the maximum of
    // 240. The note loses its surrounding spaces.
    EXPECT_EQ(row(cell_columns(kOrg, 920101, date)),
              (Json{{"shift_id", day_}, {"is_rest_day", false}, {"source", "manual"}, {"note", "早到"},
                    {"custom_start_minute", nullptr}, {"custom_end_minute", 600}, {"custom_flexible_minutes", 240},
                    {"custom_crosses_midnight", nullptr}}));
    EXPECT_EQ(scalar("SELECT updated_by FROM attendance_native.schedules WHERE org_num = " + n(kOrg) +
                     " AND user_id = 920101 AND work_date = '" + date + "'"),
              "920100");
    // A rest day keeps no shift and no window, whatever shift it names.
    EXPECT_EQ(edit(*admin_, {{"user_id", 920101}, {"work_date", date}, {"is_rest_day", true}, {"shift_id", foreign_},
                             {"custom_start_minute", 600}}).status,
              200);
    // The foreign shift that gets a 400 on a working day is ignored here, because a rest day drops
    // the shift. The valid start of 600 is dropped too. The note is empty because an edit replaces
    // the whole cell: a field left out of the body does not keep its former value.
    EXPECT_EQ(row(cell_columns(kOrg, 920101, date)),
              (Json{{"shift_id", nullptr}, {"is_rest_day", true}, {"source", "manual"}, {"note", ""},
                    {"custom_start_minute", nullptr}, {"custom_end_minute", nullptr},
                    {"custom_flexible_minutes", nullptr}, {"custom_crosses_midnight", nullptr}}));
    // Clearing dates without cells still counts them.
    EXPECT_EQ(edit(*admin_, {{"user_id", 920101}, {"work_date", "x"}, {"apply_dates", {date, "2099-03-09"}},
                             {"clear", true}}).json(),
              (Json{{"ok", true}, {"cleared", true}, {"updated", 2}}));
    EXPECT_EQ(dates_of(920101), "");
    // Three requests make three rows: the shift, the rest day, and the clear, which names two
    // dates but is one request.
    EXPECT_EQ(std::stoi(scalar(audit_rows)), audited + 3) << "one row a request";
}

TEST_F(RosterCellEdit, PastDaysAreEvaluatedAgainAndFutureOnesAreNot) {
    // The punches lie exactly on the limits of the day shift, 09:00 and 18:00, so under that shift
    // the day must come out with no late minutes.
    stored_punch(kOrg, 920102, "2024-02-05", at("2024-02-05", "09:00"), "in");
    stored_punch(kOrg, 920102, "2024-02-05", at("2024-02-05", "18:00"), "out");
    // 1320 to 360 is 22:00 to 06:00 on the next day. The last two arguments extend the column list
    // and the value list of the insert, and must stay in step.
    std::int64_t night = shift(kOrg, "N", "夜班", 1320, 360, ", crosses_midnight", ", true");
    // One request mixes a past and a future day. Both cells are written, but only the past one may
    // gain a day record.
    ASSERT_EQ(edit(*admin_, {{"user_id", 920102}, {"work_date", "x"}, {"apply_dates", {"2024-02-05", "2099-02-05"}},
                             {"shift_id", night}}).status,
              200);
    EXPECT_EQ(record_field(kOrg, 920102, "2024-02-05", "shift_name"), "夜班");
    // count(*) is asked for instead of a column, so a missing record gives "0" rather than no row
    // at all.
    EXPECT_EQ(record_field(kOrg, 920102, "2099-02-05", "count(*)"), "0");
    // The unpadded date has to reach the record stored under 2024-02-05. The change from the night
    // shift's name to the day shift's proves that the recompute used the canonical form and
    // replaced the earlier result.
    ASSERT_EQ(edit(*admin_, {{"user_id", 920102}, {"work_date", "2024-2-5"}, {"shift_id", day_}}).status, 200);
    EXPECT_EQ(record_field(kOrg, 920102, "2024-02-05", "shift_name"), "白班");
    EXPECT_EQ(record_field(kOrg, 920102, "2024-02-05", "late_minutes"), "0");
    exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kOrg));
}

// The evaluation columns of a stored day, which a roster change and its undo decide.
std::string day_columns(int org, int user, const std::string& date) {
    // recomputed_at is left out on purpose: it moves with every evaluation, so with it a day
    // evaluated again after an undo could never equal the one read before the batch.
    return "SELECT shift_id, shift_name, status, work_minutes, late_minutes, early_leave_minutes, overtime_minutes, "
           "first_in_at, last_out_at, punch_count, rule_source FROM attendance_native.daily_records WHERE org_num = " +
           n(org) + " AND user_id = " + n(user) + " AND work_date = '" + date + "'";
}

// The tests build a batch with batch(), which calls the snapshot library directly, and take it
// back with undo(), which goes through the HTTP route. cells_of() before and after is the measure
// of success, so here too each test must end with no cells in kUndoOrg.
class RosterUndo : public testing::RosterRoutes {
protected:
    static void SetUpTestSuite() {
        start_server();
        admin_ = std::make_unique<Console>(console_of({.org_num = kUndoOrg, .id = 920300}, 2));
        // An admin of another organisation, with full rights there. A refusal to this console can
        // only come from the organisation check.
        other_ = std::make_unique<Console>(console_of({.org_num = kOtherOrg, .id = 920299}, 2));
        add_employees({{.org_num = kUndoOrg, .id = 920301}, {.org_num = kUndoOrg, .id = 920302}});
        day_ = shift(kUndoOrg, "D", "白班", 540, 1080);
        night_ = shift(kUndoOrg, "N", "夜班", 1320, 360, ", crosses_midnight", ", true");
    }
    static void TearDownTestSuite() {
        admin_.reset();
        other_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // A batch as the batch tools write one: the previous rows of the cells read first, every cell set to
    // the shift with the source "batch", the snapshot saved, all in one transaction; the touched days
    // recomputed after the commit.
    static std::int64_t batch(int org, const std::vector<SnapshotKey>& keys, std::int64_t shift_id) {
        auto tx = pool().begin();
        EXPECT_TRUE(tx);
        // This must come before the inserts. Read afterwards, the snapshot would hold the batch's
        // own rows and an undo would restore the batch instead of the state before it.
        auto previous = load_schedule_rows(*tx, org, keys);
        EXPECT_TRUE(previous);
        // The upsert also clears the note, the rest-day flag and the custom window of an existing
        // cell. An undo therefore has to bring back whole rows, not just the shift.
        for (const SnapshotKey& k : keys)
            EXPECT_TRUE(tx->exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, source) "
                                 "VALUES ($1::int4, $2::int4, $3, $4::int8, 'batch') ON CONFLICT (org_num, user_id, "
                                 "work_date) DO UPDATE SET shift_id = EXCLUDED.shift_id, source = 'batch', note = '', "
                                 "is_rest_day = false, custom_start_minute = NULL, custom_end_minute = NULL, "
                                 "custom_flexible_minutes = NULL, custom_crosses_midnight = NULL",
                                 org, k.u, k.d, shift_id));
        // The first and last key supply the date range of the snapshot. Callers must pass at least
        // one key, with the earliest date first and the latest last.
        auto id = save_schedule_batch_snapshot(*tx, org, 920300, "测试批次", keys.front().d, keys.back().d, *previous, keys);
        EXPECT_TRUE(id);
        EXPECT_TRUE(tx->commit());
        std::vector<std::pair<std::int32_t, std::string>> days;
        for (const SnapshotKey& k : keys) days.emplace_back(k.u, k.d);
        // The recompute works on connections from the pool, which cannot see rows of an open
        // transaction. Run before the commit, it would evaluate the days against the old cells.
        recompute_schedule_days(pool(), org, days, system_clock());
        return id ? *id : 0;
    }
    static tessaro::testing::HttpResult undo(const Console& c, std::int64_t id) {
        return c.send_text("POST", "/api/ta/schedules/batches/" + n(id) + "/undo", "", "");
    }
    static std::string cells_of(int org) {
        // Each cell becomes user/date/shift/source/note/custom end, with "-" for a missing shift
        // or end. The inner coalesce calls are needed because joining text with NULL gives NULL,
        // and string_agg skips NULL: a cell without a shift would vanish from the list.
        return scalar("SELECT coalesce(string_agg(user_id || '/' || work_date || '/' || coalesce(shift_id::text, '-') || "
                      "'/' || source || '/' || note || '/' || coalesce(custom_end_minute::text, '-'), ' ' ORDER BY "
                      "user_id, work_date), '') FROM attendance_native.schedules WHERE org_num = " + n(org));
    }
    static inline std::unique_ptr<Console> admin_, other_;
    static inline std::int64_t day_ = 0, night_ = 0;
};

TEST_F(RosterUndo, AnEditABatchAndItsUndoRestoreEveryCellAndEveryDayRecord) {
    const std::string d1 = "2024-04-01", d2 = "2024-04-02", future = "2099-04-01";
    // Punches of 08:55 and 18:05 give every day something to evaluate, so the night shift leads to
    // a visibly different record than the day shift.
    for (int user : {920301, 920302})
        for (const std::string& d : {d1, d2}) {
            stored_punch(kUndoOrg, user, d, at(d, "08:55"), "in");
            stored_punch(kUndoOrg, user, d, at(d, "18:05"), "out");
        }
    // Before the batch: a day shift edited on d1 for both, one with a note and a custom end; d2 of the
    // first has no cell but a stored day.
    ASSERT_EQ(admin_->send("PUT", "/api/ta/schedules/cell", Json{{"user_id", 920301}, {"work_date", d1},
                                                                 {"shift_id", day_}}).status,
              200);
    // 1110 is 18:30. The note and the custom end are what batch() wipes, so this cell shows
    // whether the undo restores more than the shift.
    ASSERT_EQ(admin_->send("PUT", "/api/ta/schedules/cell",
                           Json{{"user_id", 920302}, {"work_date", d1}, {"shift_id", day_}, {"note", "原"},
                                {"custom_end_minute", 1110}}).status,
              200);
    // The batch recomputes only days that already have a stored record. Without this call 920301
    // would have none on d2, and the test could not check a day that has a result but no cell.
    ASSERT_TRUE(recompute_attendance_day(pool(), kUndoOrg, 920301, d2));
    const std::string cells_before = cells_of(kUndoOrg);
    // The touched days that have a record. The future day is missing here because none is made for
    // it.
    const std::vector<std::pair<int, std::string>> days{{920301, d1}, {920301, d2}, {920302, d1}};
    std::vector<Json> days_before;
    for (const auto& [user, d] : days) days_before.push_back(row(day_columns(kUndoOrg, user, d)));

    // Two of the four cells exist already, both on d1. The other two are created by the batch and
    // have to disappear again with the undo.
    std::int64_t id = batch(kUndoOrg, {{920301, d1}, {920301, d2}, {920302, d1}, {920302, future}}, night_);
    for (const auto& [user, d] : days) EXPECT_EQ(row(day_columns(kUndoOrg, user, d))["shift_name"], "夜班") << user << d;
    EXPECT_EQ(record_field(kUndoOrg, 920302, future, "count(*)"), "0") << "a future day is never evaluated";
    // A cell edited by hand after the batch goes back to its state before the batch too.
    ASSERT_EQ(admin_->send("PUT", "/api/ta/schedules/cell", Json{{"user_id", 920301}, {"work_date", d2},
                                                                 {"shift_id", day_}, {"note", "手改"}}).status,
              200);
    Json grid = admin_->get("/api/ta/schedules?from=2024-04-01&to=2024-04-07").json();
    EXPECT_EQ(grid["recent_batch"]["id"], id);
    EXPECT_EQ(grid["recent_batch"]["affected_cells"], 4);

    auto r = undo(*admin_, id);
    ASSERT_EQ(r.status, 200) << r.body;
    // restored counts the saved rows written back, the two d1 cells. reverted_cells counts every
    // key of the batch, including the two whose cells are simply removed.
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"batch_id", id}, {"restored", 2}, {"reverted_cells", 4}}));
    EXPECT_EQ(cells_of(kUndoOrg), cells_before);
    EXPECT_EQ(scalar("SELECT string_agg(DISTINCT updated_by::text, ',') FROM attendance_native.schedules WHERE org_num = " +
                     n(kUndoOrg)),
              "920300");
    // Comparing the complete evaluation columns also covers d2 of 920301, which must return to the
    // result it had without any cell.
    for (std::size_t i = 0; i < days.size(); ++i)
        EXPECT_EQ(row(day_columns(kUndoOrg, days[i].first, days[i].second)), days_before[i]) << days[i].second;
    // An undone batch is no longer offered by the grid, and no older batch of this organisation is
    // left to take its place.
    EXPECT_TRUE(admin_->get("/api/ta/schedules?from=2024-04-01&to=2024-04-07").json()["recent_batch"].is_null());
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kUndoOrg) +
                     " AND action = 'ta.schedule.undo' AND resource_id = " + n(id)),
              "1");

    // Once undone, always undone; another organisation's or a missing snapshot is not found.
    expect_refusal(undo(*admin_, id), 409, "该次批量排班已撤销，无需重复操作");
    // The refused second undo must not have touched the cells.
    EXPECT_EQ(cells_of(kUndoOrg), cells_before);
    std::int64_t second = batch(kUndoOrg, {{920301, d1}}, night_);
    // A foreign snapshot gets the same 404 as a missing one. The attempt must not mark it as
    // undone either: the undo by its own organisation a few lines down still succeeds.
    expect_refusal(undo(*other_, second), 404, "未找到对应的排班批次快照");
    expect_refusal(undo(*admin_, 987654321), 404, "未找到对应的排班批次快照");
    // 0 is a readable number that matches no snapshot, hence 404. "abc" is no number at all and is
    // refused with 400 before any lookup.
    auto bad = undo(*admin_, 0);
    EXPECT_EQ(admin_->send_text("POST", "/api/ta/schedules/batches/abc/undo", "", "").status, 400);
    EXPECT_EQ(bad.status, 404);
    EXPECT_EQ(undo(*admin_, second).status, 200);
    exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kUndoOrg));
}

// Two threads undo the same batch. Once, a held row lock forces them to overlap, and then five
// rounds run with whatever timing occurs. Either way one must win, the other must get 409, and the
// cells and the audit must look as if a single undo had run.
TEST_F(RosterUndo, TwoOverlappingUndosRestoreOnceAndTheSecondIsRefused) {
    std::vector<SnapshotKey> keys;
    // All 28 days of February 2099. Only the first has a cell before the batch, so a correct undo
    // leaves exactly one.
    for (int i = 1; i <= 28; ++i) keys.push_back({920301, "2099-02-" + std::string(i < 10 ? "0" : "") + n(i)});
    auto overlapping = [&](bool hold_row) {
        roster_cell(kUndoOrg, 920301, "2099-02-01", day_, false, "NULL, NULL, NULL, NULL", "manual", "先前");
        std::int64_t id = batch(kUndoOrg, keys, night_);
        // Holding the snapshot's row makes both undos read it as pending before either can mark it.
        std::optional<db::Tx> holder;
        if (hold_row) {
            // FOR UPDATE blocks the statement that marks the snapshot as undone, but not a plain
            // read of it. The transaction has to stay open until both callers are seen waiting,
            // which is why holder lives outside the if block.
            holder.emplace(*pool().begin());
            EXPECT_TRUE(holder->exec("SELECT 1 FROM attendance_native.schedule_batch_snapshots WHERE id = $1::int8 "
                                     "FOR UPDATE", id));
        }
        // Sized before the threads start, so each one writes its own element and no lock is
        // needed. The index is captured by value because the loop goes on changing it while the
        // threads run.
        std::vector<int> statuses(2);
        std::vector<std::thread> callers;
        for (int i = 0; i < 2; ++i) callers.emplace_back([&, i] { statuses[i] = undo(*admin_, id).status; });
        if (hold_row) {
            // Both have read it as pending and wait: the first on the mark, the second on the roster
            // lock that the first holds (every roster writer takes it before it changes cells). Then the
            // row is let go.
            // Other test programs share the cluster (and lock statements): only this database counts.
            const std::string waiting =
                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                "wait_event_type = 'Lock' AND (query LIKE '%SET undone_at = now()%' OR query LIKE "
                "'%pg_advisory_xact_lock($1::int, $2::int)%')";
            // Polls for up to 400 times 10 milliseconds, about four seconds, instead of relying on
            // one fixed sleep.
            for (int tries = 0; tries < 400; ++tries) {
                if (scalar(waiting) == "2") break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The loop also ends when its tries run out. This second look turns that into a
            // failure, instead of letting the test pass without the overlap it is meant to create.
            EXPECT_EQ(scalar(waiting), "2");
            // Must happen before the joins: both callers depend on this lock, so joining first
            // would wait on threads that cannot move on.
            EXPECT_TRUE(holder->rollback());
        }
        for (auto& t : callers) t.join();
        // Which of the two wins is open, so the statuses are sorted before they are compared.
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<int>{200, 409})) << (hold_row ? "held" : "free");
        // The single cell from before the batch is back with its shift, source and note, and the
        // other 27 days are empty again.
        EXPECT_EQ(cells_of(kUndoOrg), "920301/2099-02-01/" + n(day_) + "/manual/先前/-");
        // The refused undo must leave no audit row.
        EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'ta.schedule.undo' AND resource_id = " +
                         n(id)),
                  "1");
        // Each round seeds the same first cell again, so it has to start from an empty roster.
        exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kUndoOrg));
    };
    overlapping(true);
    // Here the two calls may overlap or simply follow each other. The expected result is the same
    // for every timing.
    for (int round = 0; round < 5; ++round) overlapping(false);
}

TEST_F(RosterUndo, UnreadableListsCountAsEmptyAndLargeBatchesCrossTheStatementChunks) {
    roster_cell(kUndoOrg, 920302, "2099-05-01", day_, false);
    roster_cell(kUndoOrg, 920302, "2099-05-02", day_, false);
    // Written by hand, because the snapshot writer would not produce such a list: its only saved
    // row has a user but no date or any other column.
    std::int64_t broken = id_of(
        "INSERT INTO attendance_native.schedule_batch_snapshots (org_num, from_date, to_date, previous_rows_json, "
        "applied_keys_json) VALUES (" + n(kUndoOrg) + ", '2099-05-01', '2099-05-02', '[{\"user_id\": 920302}]', "
        "'[{\"u\": 920302, \"d\": \"2099-05-01\"}, {\"u\": 920302, \"d\": \"2099-05-02\"}]') RETURNING id");
    // With no readable saved row there is nothing to restore, yet both keys are still reverted, so
    // the two cells are removed and not put back.
    EXPECT_EQ(undo(*admin_, broken).json(), (Json{{"ok", true}, {"batch_id", broken}, {"restored", 0}, {"reverted_cells", 2}}));
    EXPECT_EQ(cells_of(kUndoOrg), "");
    // The broken snapshot counts as used up after its undo, like any other.
    EXPECT_EQ(undo(*admin_, broken).status, 409);

    // 4,500 cells over 150 employees and 30 days, half of them with a row before the batch.
    exec("INSERT INTO vorn_common.think_admin (id, org_num, username, real_name) SELECT 9203000 + g, " + n(kUndoOrg) +
         ", 'm' || g, '' FROM generate_series(1, 150) g");
    // For each employee the days with the same parity as g get a row, 15 of 30, which makes 150
    // times 15 or 2,250 rows. The note holds both g and d, so a row restored to the wrong cell
    // would show in the comparison.
    exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, note, source) "
         "SELECT " + n(kUndoOrg) + ", 9203000 + g, '2099-06-' || lpad(d::text, 2, '0'), " + n(day_) +
         ", 'n' || g || '-' || d, 'import' FROM generate_series(1, 150) g, generate_series(1, 30) d WHERE (g + d) % 2 = 0");
    const std::string before = cells_of(kUndoOrg);
    std::vector<SnapshotKey> keys;
    for (int g = 1; g <= 150; ++g)
        for (int d = 1; d <= 30; ++d) keys.push_back({9203000 + g, "2099-06-" + std::string(d < 10 ? "0" : "") + n(d)});
    std::int64_t id = batch(kUndoOrg, keys, night_);
    // The batch overwrites the 2,250 existing rows and adds the other 2,250.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.schedules WHERE org_num = " + n(kUndoOrg)), "4500");
    auto r = undo(*admin_, id);
    // These totals have to add up over all chunks: a count taken from only the last statement
    // would be smaller.
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"batch_id", id}, {"restored", 2250}, {"reverted_cells", 4500}}));
    EXPECT_EQ(cells_of(kUndoOrg), before);
    exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kUndoOrg));
}

TEST_F(RosterUndo, ASavedShiftThatIsGoneSinceComesBackAsNoShift) {
    std::int64_t doomed = shift(kUndoOrg, "X", "将删", 600, 1000);
    roster_cell(kUndoOrg, 920301, "2099-07-01", doomed, false, "NULL, NULL, NULL, NULL", "manual", "留");
    std::int64_t id = batch(kUndoOrg, {{920301, "2099-07-01"}}, night_);
    // By now the batch has moved the cell to the night shift, so only the row saved in the
    // snapshot still names the deleted shift.
    exec("DELETE FROM attendance_native.shifts WHERE id = " + n(doomed));
    auto r = undo(*admin_, id);
    ASSERT_EQ(r.status, 200) << r.body;
    // Only the shift is lost. The source and the note of the saved row still come back.
    EXPECT_EQ(cells_of(kUndoOrg), "920301/2099-07-01/-/manual/留/-");
    exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kUndoOrg));
}

TEST_F(RosterUndo, ARowOfAnAccountGoneSinceIsSkippedAndACellSavedTwiceTakesItsLastRow) {
    // The account's cells went with it (the roster's key cascades); its saved row cannot come back.
    employee({.org_num = kUndoOrg, .id = 920399});
    exec("DELETE FROM vorn_common.think_admin WHERE id = 920399");
    // A complete saved row apart from the custom window. Leaving those columns out does not make
    // the list unreadable, unlike the row with only a user in the test above.
    auto saved = [](int user, const std::string& note) {
        return "{\"user_id\":" + n(user) + ",\"work_date\":\"2099-08-01\",\"shift_id\":null,\"is_rest_day\":false,"
               "\"source\":\"import\",\"note\":\"" + note + "\"}";
    };
    // The order of the two rows for 920302 matters: the later one, with the note "后", has to win.
    // Both employees are also among the applied keys.
    std::int64_t id = id_of(
        "INSERT INTO attendance_native.schedule_batch_snapshots (org_num, from_date, to_date, previous_rows_json, "
        "applied_keys_json) VALUES (" + n(kUndoOrg) + ", '2099-08-01', '2099-08-01', '[" + saved(920399, "走") + "," +
        saved(920302, "先") + "," + saved(920302, "后") + "]', '[{\"u\":920302,\"d\":\"2099-08-01\"},"
        "{\"u\":920399,\"d\":\"2099-08-01\"}]') RETURNING id");
    // The state to be undone. If the saved rows were skipped altogether, the cell would be missing
    // at the end instead of holding the import row.
    roster_cell(kUndoOrg, 920302, "2099-08-01", night_, false);
    auto r = undo(*admin_, id);
    ASSERT_EQ(r.status, 200) << r.body;
    // restored is the number of saved rows that were read, 3, although only one cell results: one
    // row belongs to the missing account and the other two share a cell. reverted_cells counts the
    // 2 keys in the same way.
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"batch_id", id}, {"restored", 3}, {"reverted_cells", 2}}));
    EXPECT_EQ(cells_of(kUndoOrg), "920302/2099-08-01/-/import/后/-");
    exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kUndoOrg));
}

// The snapshot writer, the approved request days and the group members, called as the batch tools
// call them, on the program's database.
class RosterLibraries : public testing::AttendanceDatabase {
protected:
    // Stores a snapshot without previous rows and commits it at once, so the prune inside the next
    // save sees it.
    static std::int64_t save(int org, const std::vector<SnapshotKey>& keys = {}) {
        auto tx = pool().begin();
        EXPECT_TRUE(tx);
        auto id = save_schedule_batch_snapshot(*tx, org, 1, "s", "2099-01-01", "2099-01-02", {}, keys);
        EXPECT_TRUE(id);
        EXPECT_TRUE(tx->commit());
        return id ? *id : 0;
    }
    static std::string snapshot_ids(int org) {
        return scalar("SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM "
                      "attendance_native.schedule_batch_snapshots WHERE org_num = " + n(org));
    }
    // The request starts at midnight of work_date in the +08:00 zone. end_at carries its own
    // offset, so a test can place the end on a different local day than its text suggests.
    static void leave(int user, const std::string& type, const std::string& status, const std::string& work_date,
                      const std::string& end_at) {
        exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, status, work_date, start_at, end_at) "
             "VALUES (" + n(kLibraryOrg) + ", " + n(user) + ", " + q(type) + ", " + q(status) + ", " + q(work_date) +
             ", '" + work_date + " 00:00+08', '" + end_at + "')");
    }
};

TEST_F(RosterLibraries, TheTwentyFirstSaveDropsTheOldestOfItsOrganisationOnly) {
    // Saved before all the others. A prune that ignored the organisation would remove this one
    // first.
    std::int64_t other = save(kLibraryOrg + 100);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 21; ++i) ids.push_back(save(kLibraryOrg));
    std::string kept;
    // Starts at 1 because ids[0], the oldest of the 21, must be gone. The 20 that remain are
    // listed in the ascending order of snapshot_ids.
    for (int i = 1; i < 21; ++i) kept += (i > 1 ? "," : "") + n(ids[i]);
    EXPECT_EQ(snapshot_ids(kLibraryOrg), kept);
    EXPECT_EQ(snapshot_ids(kLibraryOrg + 100), n(other));
    // Empty lists are stored as "[]", not as NULL, and affected_cells follows the number of
    // applied keys. The save with two keys below gives 2.
    EXPECT_EQ(Json::parse(scalar("SELECT row_to_json(t)::text FROM (SELECT affected_cells, applied_keys_json::text, "
                                 "previous_rows_json::text FROM attendance_native.schedule_batch_snapshots WHERE id = " +
                                 n(ids.back()) + ") t")),
              (Json{{"affected_cells", 0}, {"applied_keys_json", "[]"}, {"previous_rows_json", "[]"}}));
    std::int64_t with_keys = save(kLibraryOrg, {{5, "2099-01-01"}, {6, "2099-01-02"}});
    EXPECT_EQ(scalar("SELECT affected_cells FROM attendance_native.schedule_batch_snapshots WHERE id = " + n(with_keys)),
              "2");
    exec("DELETE FROM attendance_native.schedule_batch_snapshots WHERE org_num IN (" + n(kLibraryOrg) + ", " +
         n(kLibraryOrg + 100) + ")");
}

TEST_F(RosterLibraries, AFailedPruneLeavesTheChangeAndTheSnapshotToCommit) {
    const int org = kLibraryOrg + 1;
    employee({.org_num = org, .id = 920401});
    // Twenty snapshots reach the limit without exceeding it, so the save under test is the first
    // one of this organisation that has something to delete.
    for (int i = 0; i < 20; ++i) save(org);
    const std::string twenty = snapshot_ids(org);
    // Deleting a snapshot of this organisation fails from now on.
    exec("CREATE OR REPLACE FUNCTION public.roster_test_refuse_prune() RETURNS trigger LANGUAGE plpgsql AS "
         "$$BEGIN IF OLD.org_num = " + n(org) + " THEN RAISE EXCEPTION 'prune refused'; END IF; RETURN OLD; END$$");
    // The exception raised here fails the DELETE statement. In PostgreSQL a failed statement
    // normally spoils the whole transaction, so the commit below can keep its rows only if the
    // failure of the prune is confined, as a savepoint does.
    exec("CREATE TRIGGER roster_test_refuse_prune BEFORE DELETE ON attendance_native.schedule_batch_snapshots "
         "FOR EACH ROW EXECUTE FUNCTION public.roster_test_refuse_prune()");

    auto tx = pool().begin();
    ASSERT_TRUE(tx);
    // Stands for the roster change of a batch tool. It shares the transaction with the snapshot
    // and must survive the failed prune.
    ASSERT_TRUE(tx->exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, source) "
                         "VALUES ($1::int4, 920401, '2099-01-01', 'batch')", org));
    auto id = save_schedule_batch_snapshot(*tx, org, 1, "s", "2099-01-01", "2099-01-01", {}, {{920401, "2099-01-01"}});
    ASSERT_TRUE(id);
    EXPECT_TRUE(tx->commit());
    // The trigger goes first, because PostgreSQL will not drop a function that a trigger still
    // uses. Left in place, it would also spoil the prune of the next save.
    exec("DROP TRIGGER roster_test_refuse_prune ON attendance_native.schedule_batch_snapshots");
    exec("DROP FUNCTION public.roster_test_refuse_prune()");

    EXPECT_EQ(snapshot_ids(org), twenty + "," + n(*id)) << "nothing was pruned, and the new snapshot is stored";
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.schedules WHERE org_num = " + n(org)), "1");
    // The next save prunes again: the two oldest go.
    save(org);
    // There were 21 snapshots and the save made 22, so the prune cuts back to the limit and does
    // not just remove one row per save.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.schedule_batch_snapshots WHERE org_num = " + n(org)), "20");
}

TEST_F(RosterLibraries, AFailedInsertIsTheCallersError) {
    // The summary below is built with an explicit length of 3. From the bare literal, std::string
    // would stop at the NUL and the insert would succeed with "a".
    auto tx = pool().begin();
    ASSERT_TRUE(tx);
    // A summary with a NUL byte is refused by the database.
    auto id = save_schedule_batch_snapshot(*tx, kLibraryOrg, 1, std::string("a\0b", 3), "x", "y", {}, {});
    ASSERT_FALSE(id);
    // The error holds one of several types. The pointer form of get_if gives null for another
    // type, so the test fails cleanly instead of throwing.
    const auto* e = std::get_if<ApiError>(&id.error().value);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 500);
    // The caller gets this general message and not the text of the database error.
    EXPECT_EQ(e->message, "数据操作失败");
}

TEST_F(RosterLibraries, ApprovedRequestsCoverTheirDaysWithinTheRange) {
    add_employees({{.org_num = kLibraryOrg, .id = 920411}, {.org_num = kLibraryOrg, .id = 920412},
                   {.org_num = kLibraryOrg, .id = 920413}});
    leave(920411, "leave", "approved", "2025-03-01", "2025-03-04 12:00+08");
    leave(920412, "trip", "approved", "2025-03-01", "2025-03-04 23:30+00");  // ends on the 5th, local time
    // Overtime is approved but does not keep a day. The same goes for the pending leave and the
    // makeup request below, so none of their dates may appear in any result.
    leave(920412, "overtime", "approved", "2025-03-07", "2025-03-07 20:00+08");
    leave(920413, "leave", "pending", "2025-03-06", "2025-03-06 18:00+08");
    leave(920413, "makeup", "approved", "2025-03-06", "2025-03-06 18:00+08");
    leave(920413, "field", "approved", "2025-03-09", "2025-03-12 18:00+08");
    leave(920413, "leave", "approved", "2025-03-08", "2025-03-07 18:00+08");  // ends before it starts

    using Days = std::set<EmployeeDay>;
    auto days = [&](std::vector<std::int32_t> users, const std::string& from, const std::string& to) {
        auto got = collect_approved_request_days(pool(), kLibraryOrg, users, from, to);
        EXPECT_TRUE(got);
        return got ? *got : Days{};
    };
    // The request runs from 1 to 4 March and the range starts on the 3rd, which leaves the 3rd and
    // the 4th.
    EXPECT_EQ(days({920411}, "2025-03-03", "2025-03-10"), (Days{{920411, "2025-03-03"}, {920411, "2025-03-04"}}));
    // 23:30 UTC on the 4th is 07:30 on the 5th at +08:00, so the 5th is covered too.
    EXPECT_EQ(days({920412}, "2025-03-04", "2025-03-10"), (Days{{920412, "2025-03-04"}, {920412, "2025-03-05"}}));
    // The upper bound is trimmed and padded like any date. The field request from the 9th to the
    // 12th is cut off at the 10th, and the leave that ends before it starts covers no day.
    EXPECT_EQ(days({920413}, "2025-03-01", " 2025-3-10 "), (Days{{920413, "2025-03-09"}, {920413, "2025-03-10"}}));
    // Both bounds are inclusive: the 4th and the 9th are the first and the last day of the range.
    EXPECT_EQ(days({920411, 920413}, "2025-03-04", "2025-03-09"),
              (Days{{920411, "2025-03-04"}, {920413, "2025-03-09"}}));
    // 30 February does not exist. An unusable range gives an empty set, not an error.
    EXPECT_EQ(days({920411}, "2025-02-30", "2025-03-10"), Days{});
    EXPECT_EQ(days({}, "2025-03-01", "2025-03-10"), Days{});

    // A failed query is an error, not a day without requests: the caller must not overwrite what it
    // was asked to keep.
    exec("ALTER TABLE attendance_native.requests RENAME TO requests_hidden");
    // With the table renamed the query must fail. The second call, without employees, succeeds in
    // the same state, which proves that it never reaches the table.
    auto failed = collect_approved_request_days(pool(), kLibraryOrg, {920411}, "2025-03-01", "2025-03-10");
    auto without_query = collect_approved_request_days(pool(), kLibraryOrg, {}, "2025-03-01", "2025-03-10");
    // The table gets its name back before the first ASSERT, because a failing ASSERT leaves the
    // test at once and later tests would find no requests table.
    exec("ALTER TABLE attendance_native.requests_hidden RENAME TO requests");
    ASSERT_FALSE(failed);
    const auto* e = std::get_if<ApiError>(&failed.error().value);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 500);
    EXPECT_TRUE(without_query) << "no employees, no query";
}

TEST_F(RosterLibraries, GroupsResolveToTheirMembers) {
    const int org = kLibraryOrg + 2;
    department(org, 92431, "三部");
    department(org, 92432, "三部一组", 92431);
    // The last argument disables this department. The next one is enabled itself but hangs below
    // it, so the tests can see whether the walk down the tree stops at a disabled node.
    department(org, 92433, "三部停用组", 92431, 0);
    department(org, 92434, "停用组下", 92433);
    department(kLibraryOrg + 3, 92435, "别家部门");
    // 920435 differs from the others by disable = 0 and appears in none of the expected lists: in
    // this column 0 marks an account that is not active. 920436 is deleted, and 920437 has no
    // department.
    add_employees({{.org_num = org, .id = 920431, .department_id = 92431},
                   {.org_num = org, .id = 920432, .department_id = 92432},
                   {.org_num = org, .id = 920433, .department_id = 92433},
                   {.org_num = org, .id = 920434, .department_id = 92434},
                   {.org_num = org, .id = 920435, .disable = 0, .department_id = 92431},
                   {.org_num = org, .id = 920436, .is_delete = 1},
                   {.org_num = org, .id = 920437}});
    std::int64_t everybody = group(org, "全员", std::nullopt);
    // Names a deleted employee and two ids that cannot exist. The ids that are not positive are
    // dropped, while the deleted employee stays, because ids listed by hand are not checked
    // against the accounts.
    std::int64_t listed = group(org, "名单", std::nullopt, "{920436,0,-2}");
    // A department list holding only 0 is still a list. The group resolves to nobody, and not to
    // everybody like the group without lists.
    std::int64_t zero_department = group(org, "零", std::nullopt, "{}", "{0}");
    std::int64_t department_group = group(org, "三部", std::nullopt, "{920437}", "{92431}");
    std::int64_t overlapping = group(org, "重叠", std::nullopt, "{920431}", "{92432}");
    // The department belongs to another organisation, so only the employee listed by hand remains.
    std::int64_t foreign = group(org, "外部门", std::nullopt, "{920437}", "{92435}");
    std::int64_t disabled = group(org, "停用", std::nullopt, "{920432}", "{}", ", enabled", ", false");
    std::int64_t elsewhere = group(kLibraryOrg + 3, "别家", std::nullopt);

    using Ids = std::optional<std::vector<std::int32_t>>;
    // The result has two kinds of "nothing". No value means that no usable group was chosen, so
    // there is no restriction. An empty list means that groups were chosen and have no members.
    // Mixing them up would turn "nobody" into "everybody".
    auto members = [&](const std::vector<std::int64_t>& groups) -> Ids {
        auto got = resolve_group_members(pool(), org, groups);
        EXPECT_TRUE(got);
        if (!got || !*got) return got ? *got : Ids{};
        auto list = **got;
        // Sorting makes the comparison independent of the order of the result. It does not remove
        // duplicates, so an employee returned twice would still fail the test.
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(members({}), Ids{});
    // Ids that are not positive are dropped first, which leaves the same case as an empty
    // selection.
    EXPECT_EQ(members({0, -5}), Ids{});
    EXPECT_EQ(members({987654321}), Ids(std::vector<std::int32_t>{}));
    // A group of another organisation is treated like an unknown id.
    EXPECT_EQ(members({elsewhere}), Ids(std::vector<std::int32_t>{}));
    EXPECT_EQ(members({everybody}), Ids({920431, 920432, 920433, 920434, 920437}));
    // A group without lists decides the whole selection: the result is the active staff, and
    // 920436 from the other group is not added.
    EXPECT_EQ(members({everybody, listed}), Ids({920431, 920432, 920433, 920434, 920437}));
    EXPECT_EQ(members({listed}), Ids(std::vector<std::int32_t>{920436}));
    EXPECT_EQ(members({zero_department}), Ids(std::vector<std::int32_t>{}));
    // 920431 is in the department, 920432 in its child department and 920437 is listed by hand.
    // 920433 and 920434 are missing because the walk stops at the disabled department.
    EXPECT_EQ(members({department_group}), Ids({920431, 920432, 920437}));
    // 920431 and 920432 are reached through both groups but appear once.
    EXPECT_EQ(members({overlapping, department_group}), Ids({920431, 920432, 920437}));
    EXPECT_EQ(members({foreign}), Ids(std::vector<std::int32_t>{920437}));
    // Being disabled does not stop a group from resolving when it is chosen by id.
    EXPECT_EQ(members({disabled}), Ids(std::vector<std::int32_t>{920432}));
}

// The roster routes served in-process, without the server's layers, with a clock of the test's choosing.
class RosterAtAFixedMoment : public testing::AttendanceDatabase {
protected:
    static void SetUpTestSuite() {
        // The routes keep referring to this clock, so a later set() changes what they take for
        // today. It has to exist before they are registered.
        clock_ = std::make_unique<FixedClock>(at("2024-05-06", "12:00"));
        Routes routes(pool());
        register_roster_routes(routes, *clock_);
        server_ = std::make_unique<tessaro::testing::InProcessServer>(http::Application(routes.take(), {}));
        // Makes a role, an employee with that role and a session for the employee. The session is
        // inserted directly, since only the roster routes are registered here and there is no
        // login to call.
        auto console_with = [](int id, bool readonly) {
            std::int32_t role = tessaro::testing::insert_role(
                db(), {.org_num = kClockOrg, .title = "角色" + n(id), .scope = 2, .readonly = readonly});
            employee({.org_num = kClockOrg, .id = id, .role_id = role});
            return std::make_unique<Console>(server_->client(), tessaro::testing::insert_session(db(), id));
        };
        admin_ = console_with(920501, false);
        readonly_ = console_with(920502, true);
        add_employees({{.org_num = kClockOrg, .id = 920503}, {.org_num = kClockOrg, .id = 920504}});
    }
    static void TearDownTestSuite() {
        // Torn down against the order of creation: the consoles use the server, and the routes
        // inside the server use the clock.
        admin_.reset();
        readonly_.reset();
        server_.reset();
        clock_.reset();
    }
    // The year 2000 is an artificial age. Any evaluation during the test stamps a later time,
    // which is what recomputed() looks for.
    static void stale_day(int user, const std::string& date) {
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, recomputed_at) VALUES (" +
             n(kClockOrg) + ", " + n(user) + ", '" + date + "', '2000-01-01')");
    }
    static bool recomputed(int user, const std::string& date) {
        return record_field(kClockOrg, user, date, "recomputed_at > '2001-01-01'") == "t";
    }
    static inline std::unique_ptr<FixedClock> clock_;
    static inline std::unique_ptr<tessaro::testing::InProcessServer> server_;
    static inline std::unique_ptr<Console> admin_, readonly_;
};

TEST_F(RosterAtAFixedMoment, AnEditRecomputesYesterdayAndTodayButNotTomorrow) {
    auto r = admin_->send("PUT", "/api/ta/schedules/cell",
                          Json{{"user_id", 920503}, {"work_date", ""}, {"apply_dates", {"2024-05-05", "2024-05-07"}},
                               {"is_rest_day", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The editor creates a record even where none was stored before. recompute_schedule_days,
    // tested next, does not.
    EXPECT_EQ(record_field(kClockOrg, 920503, "2024-05-05", "count(*)"), "1");
    EXPECT_EQ(record_field(kClockOrg, 920503, "2024-05-07", "count(*)"), "0");
    // Moves the clock to the first moment of the day that was still tomorrow a few lines above.
    // The comparison with today must include it.
    clock_->set(at("2024-05-07", "00:00"));
    ASSERT_EQ(admin_->send("PUT", "/api/ta/schedules/cell", Json{{"user_id", 920503}, {"work_date", "2024-5-7"}}).status,
              200);
    EXPECT_EQ(record_field(kClockOrg, 920503, "2024-05-07", "count(*)"), "1") << "at local midnight the date is today";
    // The clock is shared by the suite, and the following tests count on 6 May being today.
    clock_->set(at("2024-05-06", "12:00"));
}

TEST_F(RosterAtAFixedMoment, TouchedDaysUpToTodayWithAStoredResultAreRecomputed) {
    for (const char* d : {"2024-04-29", "2024-05-05", "2024-05-06", "2024-05-07"}) stale_day(920501, d);
    stale_day(920504, "2024-05-05");
    stale_day(920504, "2024-04-30");
    // Locks April for the whole organisation. 2024-04-29 and 2024-04-30 have stored results and
    // lie in the past, so only the lock can keep them from being recomputed.
    exec("INSERT INTO attendance_native.period_locks (org_num, year_month) VALUES (" + n(kClockOrg) + ", '2024-04')");
    // The list is unsorted, repeats 2024-05-05 for 920501 and names days without a stored result.
    // The clock is passed in, so "today" is 6 May here as well.
    recompute_schedule_days(pool(), kClockOrg,
                            {{920501, "2024-05-05"}, {920501, "2024-05-06"}, {920501, "2024-05-07"},
                             {920501, "2024-05-05"}, {920504, "2024-05-01"}, {920501, "2024-04-29"},
                             {920504, "2024-04-30"}, {920504, "2024-05-02"}},
                            *clock_);
    EXPECT_TRUE(recomputed(920501, "2024-05-05"));
    EXPECT_TRUE(recomputed(920501, "2024-05-06"));
    EXPECT_FALSE(recomputed(920501, "2024-05-07")) << "tomorrow";
    EXPECT_FALSE(recomputed(920504, "2024-05-05")) << "in the span, but not a touched pair";
    EXPECT_FALSE(recomputed(920501, "2024-04-29")) << "a locked month keeps its days";
    EXPECT_FALSE(recomputed(920504, "2024-04-30"));
    EXPECT_EQ(record_field(kClockOrg, 920504, "2024-05-02", "count(*)"), "0") << "no result is made where none was stored";
    exec("DELETE FROM attendance_native.period_locks WHERE org_num = " + n(kClockOrg));
}

TEST_F(RosterAtAFixedMoment, AnUndoRecomputesOnlyStoredDaysUpToToday) {
    stale_day(920503, "2024-05-01");
    stale_day(920503, "2024-05-08");
    // The snapshot has no saved rows, and its keys have no cells either. The undo still has to
    // recompute the days its keys name: one past day with a record, one future day with a record,
    // and one past day without any.
    std::int64_t id = id_of("INSERT INTO attendance_native.schedule_batch_snapshots (org_num, from_date, to_date, "
                            "applied_keys_json) VALUES (" + n(kClockOrg) + ", '2024-05-01', '2024-05-08', "
                            "'[{\"u\":920503,\"d\":\"2024-05-01\"},{\"u\":920503,\"d\":\"2024-05-08\"},"
                            "{\"u\":920503,\"d\":\"2024-05-03\"}]') RETURNING id");
    auto r = admin_->send_text("POST", "/api/ta/schedules/batches/" + n(id) + "/undo", "", "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(recomputed(920503, "2024-05-01"));
    EXPECT_FALSE(recomputed(920503, "2024-05-08"));
    // No record appears for 3 May, since an undo refreshes stored results and does not make new
    // ones.
    EXPECT_EQ(record_field(kClockOrg, 920503, "2024-05-03", "count(*)"), "0");
}

TEST_F(RosterAtAFixedMoment, AReadOnlyIdentityIsRefusedByTheWritersThemselves) {
    // The body is valid and the employee exists, so the role is the only reason to refuse. This
    // server has no layer in front of the routes, which means the answer comes from the handler.
    auto edit = readonly_->send("PUT", "/api/ta/schedules/cell", Json{{"user_id", 920503}, {"work_date", "2024-05-01"}});
    EXPECT_EQ(edit.status, 403);
    EXPECT_EQ(edit.body, tessaro::testing::error_body("只读角色无法修改排班"));
    // This test creates no batch with id 1. A 404 here would mean that the snapshot was looked up
    // before the role was checked.
    auto undo = readonly_->send_text("POST", "/api/ta/schedules/batches/1/undo", "", "");
    EXPECT_EQ(undo.status, 403);
    EXPECT_EQ(undo.body, tessaro::testing::error_body("只读角色无法修改排班"));
    // Reading stays open to them.
    EXPECT_EQ(readonly_->get("/api/ta/schedules").status, 200);
}

}  // namespace
}  // namespace tessaro::ta
