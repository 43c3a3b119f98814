// The roster batch fill through the real server: its refusals in their order, a dry run and the write
// over the same cells agreeing, the preview's cells, fill-empty-only, holidays and approved leave,
// notes, the undo snapshot and audit row, the refusal of more than 5000 employees, and the roster
// lock: an edit committed while a batch waits is what the batch decides on and what its snapshot
// saves, the cell editor waits for a running batch, and a writer kept waiting too long is told so.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "roster_fixture.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using tessaro::testing::merged;
using testing::n;
using testing::q;

// The second organisation holds the thousands of employees of the last test and keeps them out of
// the other tests' selections.
constexpr int kOrg = 9301;
constexpr int kBigOrg = 9302;
constexpr int kDept = 93011, kOtherDept = 93012;
// First key of the two-key advisory lock; the organisation is the second. It must equal the key
// the server locks with, or the tests would hold a lock nobody waits for.
constexpr int kRosterLockClass = 202721;

class RosterBatch : public testing::RosterRoutes {
protected:
    // The accounts and shifts are shared by all tests here, while the cells, holidays and requests
    // are removed after each one.
    static void SetUpTestSuite() {
        start_server();
        department(kOrg, kDept, "一部");
        department(kOrg, kOtherDept, "二部");
        admin_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 930100}, 2));
        // This account sits in the second department but is given the first. The refusal test
        // relies on it: an employee of its own department is not matched for it.
        manager_ = std::make_unique<Console>(console(login({.org_num = kOrg, .id = 930110, .department_id = kOtherDept}, 1,
                                                           "", n(kDept))));
        clerk_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 930111}, 0, "31,32"));
        // Two employees are in the first department, so a fill of that department covers exactly
        // these two.
        add_employees({{.org_num = kOrg, .id = 930101, .real_name = "甲", .department_id = kDept, .user_num = "E1"},
                       {.org_num = kOrg, .id = 930102, .real_name = "乙", .department_id = kDept},
                       {.org_num = kOrg, .id = 930103, .department_id = kOtherDept}});
        // This is the default shift, which a batch uses when its body names none.
        day_ = shift(kOrg, "D", "白班", 540, 1080, ", color_token, is_default", ", 'success', true");
        // From minute 1320 (22:00) to minute 360 (06:00) of the next day, hence the
        // crosses_midnight flag.
        night_ = shift(kOrg, "N", "夜班", 1320, 360, ", crosses_midnight", ", true");
        foreign_ = shift(kOrg + 50, "F", "别家", 540, 1080);
    }
    static void TearDownTestSuite() {
        admin_.reset();
        manager_.reset();
        clerk_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // Runs after each test. Snapshots and audit rows are not removed, so counts of audit rows
    // depend on which batches ran before.
    void TearDown() override {
        exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kOrg));
        exec("DELETE FROM attendance_native.holidays WHERE org_num = " + n(kOrg));
        exec("DELETE FROM attendance_native.requests WHERE org_num = " + n(kOrg));
    }
    static tessaro::testing::HttpResult batch(const Console& c, Json body) {
        return c.send("POST", "/api/ta/schedules/batch", body);
    }
    // "shift_id/rest/note" of each stored cell of the employee, by date.
    static std::string cells_of(int user) {
        // One entry reads "date=shift/rest/note/source", with "-" for a cell without a shift. The
        // outer coalesce turns the null that string_agg gives for no rows into an empty string.
        return scalar("SELECT coalesce(string_agg(work_date || '=' || coalesce(shift_id::text, '-') || '/' || "
                      "is_rest_day::text || '/' || note || '/' || source, ',' ORDER BY work_date), '') FROM "
                      "attendance_native.schedules WHERE org_num = " + n(kOrg) + " AND user_id = " + n(user));
    }
    static std::string previous_rows_of(std::int64_t batch_id) {
        return scalar("SELECT previous_rows_json::text FROM attendance_native.schedule_batch_snapshots WHERE id = " +
                      n(batch_id));
    }
    static inline std::unique_ptr<Console> admin_, manager_, clerk_;
    static inline std::int64_t day_ = 0, night_ = 0, foreign_ = 0;
};

// Each case gets past the checks of the cases before it, and some hold a second fault to show
// which one is reported first.
TEST_F(RosterBatch, RefusalsComeInTheirOrder) {
    // 31 days of January, 28 of February and 4 of March make 63 dates, one more than a batch
    // accepts.
    std::vector<std::string> dates63;
    for (int i = 1; i <= 31; ++i) dates63.push_back("2099-01-" + std::string(i < 10 ? "0" : "") + n(i));
    for (int i = 1; i <= 28; ++i) dates63.push_back("2099-02-" + std::string(i < 10 ? "0" : "") + n(i));
    for (int i = 1; i <= 4; ++i) dates63.push_back("2099-03-0" + n(i));
    const Json range{{"from", "2099-01-01"}, {"to", "2099-01-07"}, {"user_ids", {930101}}};
    struct Case {
        const Console* who;
        Json body;
        int status;
        std::string message;
    };
    // The fourth case has both dates wrong and must name the start date. 2099-03-05 lies 63 days
    // after the first of January, one too many. In the list of dates "x" and a blank count as
    // nothing, and ids of zero or below match no employee.
    const Case cases[] = {
        {clerk_.get(), merged(range, {{"mode", "daily"}}), 403, "当前账号没有此权限"},
        {admin_.get(), merged(range, {{"mode", "once"}, {"selected_dates", dates63}}), 400,
         "请至少选择 1 个有效日期（单次上限 62 天）"},
        {admin_.get(), merged(range, {{"mode", "once"}, {"selected_dates", {"x", " "}}}), 400,
         "请至少选择 1 个有效日期（单次上限 62 天）"},
        {admin_.get(), merged(range, {{"mode", "daily"}, {"from", "2099-13-01"}, {"to", "x"}}), 400, "开始日期无效"},
        {admin_.get(), merged(range, {{"mode", "daily"}, {"to", "x"}}), 400, "结束日期无效"},
        {admin_.get(), merged(range, {{"mode", "daily"}, {"to", "2098-12-31"}}), 400, "批量排班跨度须在 1～62 天内"},
        {admin_.get(), merged(range, {{"mode", "daily"}, {"to", "2099-03-05"}}), 400, "批量排班跨度须在 1～62 天内"},
        {admin_.get(), merged(range, {{"mode", "daily"}, {"shift_id", foreign_}}), 400, "指定班次不属于当前组织"},
        {admin_.get(), merged(range, {{"mode", "rotate"}, {"rotation_slots", {{{"shift_id", foreign_}}}}}), 400,
         "轮班序列中包含无效班次"},
        {admin_.get(), merged(range, {{"mode", "rotate"}, {"rotation_shift_ids", {day_, foreign_}}}), 400,
         "轮班序列中包含无效班次"},
        {admin_.get(), merged(range, {{"mode", "daily"}, {"user_ids", {0, -3}}}), 400, "未匹配到需要排班的员工"},
        {manager_.get(), merged(range, {{"mode", "daily"}, {"user_ids", {930103}}}), 400, "未匹配到需要排班的员工"},
    };
    for (const Case& c : cases) expect_refusal(batch(*c.who, c.body), c.status, c.message, c.body.dump());
    // None of the refused batches may have written a cell.
    EXPECT_EQ(cells_of(930101), "");
    // 62 days after the first is the longest range; 62 chosen dates the most.
    auto r = batch(*admin_, merged(range, {{"mode", "daily"}, {"to", "2099-03-04"}, {"dry_run", true}}));
    ASSERT_EQ(r.status, 200) << r.body;
    // The span is measured as a difference: 62 days apart gives 63 dates with both ends counted.
    EXPECT_EQ(r.json()["dates"].size(), 63u);
    // Without its last entry the list has 62 dates, the most that the mode "once" takes.
    dates63.pop_back();
    r = batch(*admin_, merged(range, {{"mode", "once"}, {"selected_dates", dates63}, {"dry_run", true}}));
    EXPECT_EQ(r.json()["dates"].size(), 62u);
}

TEST_F(RosterBatch, ADryRunPreviewsWhatTheWriteThenDoes) {
    // Two stored cells for one employee: another shift on Monday, and on Tuesday the planned shift
    // without the custom hours.
    roster_cell(kOrg, 930101, "2099-05-04", night_, false, "NULL, NULL, NULL, NULL", "manual", "原注");
    roster_cell(kOrg, 930101, "2099-05-05", day_, false, "NULL, NULL, NULL, NULL", "manual", "同值");
    exec("INSERT INTO attendance_native.holidays (org_num, work_date, kind, name) VALUES (" + n(kOrg) +
         ", '2099-05-06', 'holiday', '节')");
    // The mode is trimmed and read without regard to case. Minutes 600 and 1140 are 10:00 and
    // 19:00. No shift is named, so the default one is planned, and the department selects the
    // employees.
    const Json body{{"mode", " Weekly "}, {"from", "2099-05-04"}, {"to", "2099-05-10"}, {"department_id", kDept},
                    {"custom_start_minute", 600}, {"custom_end_minute", 1140}, {"note", "  批量 "}};
    auto dry = batch(*admin_, merged(body, {{"dry_run", true}}));
    ASSERT_EQ(dry.status, 200) << dry.body;
    Json d = dry.json();
    // Two employees of the department by seven days: 5 weekdays (one a holiday) and 2 weekend days each.
    EXPECT_EQ(d["users"], 2);
    EXPECT_EQ(d["dates"].size(), 7u);
    // One holiday for two employees. Those cells are still written, as rest days, so they are also
    // part of the 12 additions.
    EXPECT_EQ(d["skipped_holiday"], 2);
    EXPECT_EQ(d["overwrite_count"], 2) << "the night shift and the day shift, which lacks the window";
    // Fourteen cells less the two already stored. Weekend and holiday cells count too, because a
    // rest day is a stored cell.
    EXPECT_EQ(d["add_count"], 12);
    EXPECT_EQ(d["total_changes"], 14);
    EXPECT_EQ(d["preview_truncated"], false);
    ASSERT_EQ(d["preview_rows"].size(), 2u);
    const Json& first = d["preview_rows"][0];
    EXPECT_EQ(first["user_id"], 930101);
    EXPECT_EQ(first["name"], "甲");
    EXPECT_EQ(first["employee_no"], "E1");
    EXPECT_EQ(first["department_name"], "一部");
    // The new label carries the custom hours, while the old one shows the plain name of the stored
    // night shift.
    EXPECT_EQ(first["cells"][0], (Json{{"change_kind", "overwrite"}, {"color_token", "success"}, {"has_custom_time", true},
                                       {"is_rest_day", false}, {"new_label", "白班(10:00-19:00)"}, {"old_label", "夜班"},
                                       {"work_date", "2099-05-04"}}));
    // The third cell is Wednesday, the holiday, which is planned as rest instead of the shift.
    EXPECT_EQ(first["cells"][2]["new_label"], "休");
    EXPECT_EQ(first["cells"][2]["color_token"], "neutral");
    EXPECT_EQ(cells_of(930101), "2099-05-04=" + n(night_) + "/false/原注/manual,2099-05-05=" + n(day_) + "/false/同值/manual")
        << "a dry run writes nothing";

    auto wrote = batch(*admin_, body);
    ASSERT_EQ(wrote.status, 200) << wrote.body;
    Json w = wrote.json();
    // The write must report what the dry run promised, so both answers are compared field by
    // field.
    for (const char* key : {"add_count", "overwrite_count", "clear_count", "skipped_existing", "skipped_leave",
                            "unchanged_count", "users"})
        EXPECT_EQ(w[key], d[key]) << key;
    // The same total goes by another name once it has been written.
    EXPECT_EQ(w["updated"], d["total_changes"]);
    EXPECT_FALSE(w.contains("skipped_holiday"));
    ASSERT_TRUE(w["batch_id"].is_number());
    // Rest cells carry no shift; an overwrite with a note replaces the stored one.
    EXPECT_EQ(scalar("SELECT shift_id IS NULL AND is_rest_day FROM attendance_native.schedules WHERE org_num = " +
                     n(kOrg) + " AND user_id = 930101 AND work_date = '2099-05-06'"),
              "t");
    // The note is stored trimmed, and the source changes from "manual" to "batch".
    EXPECT_EQ(scalar("SELECT note || '/' || source || '/' || custom_start_minute FROM attendance_native.schedules "
                     "WHERE org_num = " + n(kOrg) + " AND user_id = 930101 AND work_date = '2099-05-04'"),
              "批量/batch/600");
    // The summary holds the mode in its normal form, "weekly", not as it was sent.
    EXPECT_EQ(scalar("SELECT summary || '|' || affected_cells FROM attendance_native.schedule_batch_snapshots WHERE id = " +
                     w["batch_id"].dump()),
              "2人 · 14格 (weekly)|14");
    // One row, not two: the dry run over the same 14 cells left none.
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                     " AND action = 'ta.schedule.batch' AND resource_id = 14"),
              "1");

    // The same batch again changes nothing: no snapshot, the audit row with 0.
    auto again = batch(*admin_, body);
    EXPECT_EQ(again.json()["updated"], 0);
    EXPECT_TRUE(again.json()["batch_id"].is_null());
    EXPECT_EQ(again.json()["unchanged_count"], 14);
    // A batch that changes nothing is audited as well. An earlier test that wrote an empty batch
    // would raise this count.
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                     " AND action = 'ta.schedule.batch' AND resource_id = 0"),
              "1");
}

TEST_F(RosterBatch, FillEmptyOnlyLeaveDaysAndClear) {
    // The stored cell equals what a daily batch with the default shift would plan.
    roster_cell(kOrg, 930101, "2099-06-01", day_, false);
    exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, status, work_date, start_at, end_at) "
         "VALUES (" + n(kOrg) + ", 930101, 'leave', 'approved', '2099-06-02', '2099-06-02 00:00+08', '2099-06-02 18:00+08')");
    // A dry run by default, so the first three batches leave the stored cell as it is for the next
    // one.
    const Json base{{"mode", "daily"}, {"from", "2099-06-01"}, {"to", "2099-06-03"}, {"user_ids", {930101}},
                    {"dry_run", true}};
    Json r = batch(*admin_, merged(base, {{"conflict_policy", "fill_empty_only"}})).json();
    EXPECT_EQ(r["skipped_existing"], 1) << "a stored cell equal to the plan is not touched either";
    EXPECT_EQ(r["add_count"], 2);
    // An unknown policy falls back to overwriting, and the night shift makes the first day differ
    // from its stored cell.
    r = batch(*admin_, merged(base, {{"conflict_policy", "FILL_EMPTY_ONLY"}, {"shift_id", night_}})).json();
    EXPECT_EQ(r["overwrite_count"], 1) << "the word in capitals does not count";
    // The three days go three ways: the first equals the plan, the second is skipped for the
    // leave, and the third is added.
    r = batch(*admin_, merged(base, {{"skip_approved_leaves", true}})).json();
    EXPECT_EQ(r["skipped_leave"], 1);
    // A skipped cell has just these four fields; it carries no colour or rest flag, since nothing
    // is planned for it.
    EXPECT_EQ(r["preview_rows"][0]["cells"][1],
              (Json{{"change_kind", "skip_leave"}, {"new_label", "已批假(跳过)"}, {"old_label", ""}, {"work_date", "2099-06-02"}}));
    EXPECT_EQ(r["unchanged_count"], 1);
    // "clear" removes stored cells whatever the policy or the leave, and is unchanged elsewhere.
    Json c = batch(*admin_, merged(base, {{"mode", "clear"}, {"dry_run", false}, {"skip_approved_leaves", true},
                                          {"conflict_policy", "fill_empty_only"}}))
                 .json();
    EXPECT_EQ(c["clear_count"], 1);
    // The two days without a cell count as unchanged, the leave day among them, so "clear" does
    // not report it as skipped.
    EXPECT_EQ(c["unchanged_count"], 2);
    EXPECT_EQ(cells_of(930101), "");
    c = batch(*admin_, merged(base, {{"mode", "clear"}, {"dry_run", false}})).json();
    // Nothing was left to clear, so there is no snapshot to undo.
    EXPECT_TRUE(c["batch_id"].is_null());
}

TEST_F(RosterBatch, TheUndoSnapshotPutsBackTheCellsAsTheyStood) {
    // Only the first of the two days has a cell before the batch, so the undo has one to restore
    // and one to remove.
    roster_cell(kOrg, 930102, "2099-07-01", night_, false, "NULL, NULL, NULL, NULL", "manual", "原");
    Json w = batch(*admin_, {{"mode", "daily"}, {"from", "2099-07-01"}, {"to", "2099-07-02"}, {"user_ids", {930102}}})
                 .json();
    ASSERT_TRUE(w["batch_id"].is_number()) << w.dump();
    auto undo = admin_->send("POST", "/api/ta/schedules/batches/" + w["batch_id"].dump() + "/undo", Json::object());
    ASSERT_EQ(undo.status, 200) << undo.body;
    // The night shift is back with its note and its source "manual", and the cell that the batch
    // added on 2099-07-02 is gone.
    EXPECT_EQ(cells_of(930102), "2099-07-01=" + n(night_) + "/false/原/manual");
}

// The test holds the organisation's roster lock in a transaction of its own, as a writer that got
// there first would.
struct HeldRosterLock {
    // The lock belongs to this transaction and is released when it ends, by a commit or with this
    // object.
    db::Tx tx;
    explicit HeldRosterLock(const db::DbPool& pool, int org) : tx(*pool.begin()) {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // is only recorded.
        EXPECT_TRUE(tx.exec("SELECT pg_advisory_xact_lock($1::int, $2::int)", kRosterLockClass, org).has_value());
    }
};

// Waits until a backend other than the test's waits for the organisation's roster lock (other test
// programs share the cluster: only this database counts).
bool someone_waits_for_the_lock(const db::DbPool& pool) {
    // At most 200 turns of 25 ms, about 5 seconds, which is less than the 10 seconds a server
    // session waits for the lock.
    for (int i = 0; i < 200; ++i) {
        // For a two-key advisory lock PostgreSQL shows the first key as classid and the second as
        // objid, both of type oid, hence the casts. An entry that is not granted is a waiting
        // session.
        auto waiting = pool.query_one<std::int64_t>(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND classid = $1::int::oid "
            "AND objid = $2::int::oid AND database = (SELECT oid FROM pg_database WHERE datname = current_database())",
            kRosterLockClass, kOrg);
        // A failed query counts as "nobody yet" and is tried again.
        if (waiting && *waiting > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST_F(RosterBatch, AnEditCommittedWhileABatchWaitsIsWhatItsSnapshotSaves) {
    roster_cell(kOrg, 930101, "2099-08-01", day_, false, "NULL, NULL, NULL, NULL", "manual", "旧");
    const Json body{{"mode", "daily"}, {"from", "2099-08-01"}, {"to", "2099-08-03"}, {"user_ids", {930101}},
                    {"shift_id", night_}, {"conflict_policy", "fill_empty_only"}};
    // Declared outside the block so that the lock is released first, even when an ASSERT leaves
    // early. The future's destructor waits for the request, which would otherwise be stuck behind
    // the lock still held.
    std::future<tessaro::testing::HttpResult> running;
    {
        HeldRosterLock lock(pool(), kOrg);
        // The async policy is needed: a deferred call would start only at get(), after the lock is
        // gone.
        running = std::async(std::launch::async, [&] { return batch(*admin_, body); });
        // The edit must not begin before the batch is waiting, or the test would not show that the
        // batch reads the cells after it has the lock.
        ASSERT_TRUE(someone_waits_for_the_lock(pool()));
        // The edit: the first day becomes a rest day, the second gets a cell.
        ASSERT_TRUE(lock.tx.exec("UPDATE attendance_native.schedules SET is_rest_day = true, shift_id = NULL, note = '改' "
                                 "WHERE org_num = $1::int4 AND user_id = 930101 AND work_date = '2099-08-01'",
                                 kOrg));
        ASSERT_TRUE(lock.tx.exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, "
                                 "is_rest_day, source, note) VALUES ($1::int4, 930101, '2099-08-02', $2::int8, false, "
                                 "'manual', '新')",
                                 kOrg, day_));
        // The commit publishes the edit and releases the lock in one step, so the batch cannot get
        // in between them.
        ASSERT_TRUE(lock.tx.commit());
    }
    auto r = running.get();
    ASSERT_EQ(r.status, 200) << r.body;
    Json w = r.json();
    // Fill-empty-only keeps both edited cells and adds the third day only.
    EXPECT_EQ(w["skipped_existing"], 2);
    EXPECT_EQ(w["add_count"], 1);
    EXPECT_EQ(cells_of(930101), "2099-08-01=-/true/改/manual,2099-08-02=" + n(day_) + "/false/新/manual,2099-08-03=" +
                                    n(night_) + "/false//batch");

    // Overwriting: the snapshot holds the cells as the edit left them, and the undo restores those.
    const std::string before = cells_of(930101);
    // A null policy means overwriting. A rotation of one shift puts the day shift on each date,
    // and the night shift still named in the body has no effect.
    w = batch(*admin_, merged(body, {{"conflict_policy", nullptr}, {"mode", "rotate"},
                                     {"rotation_shift_ids", {day_}}}))
            .json();
    ASSERT_TRUE(w["batch_id"].is_number()) << w.dump();
    const Json previous = Json::parse(previous_rows_of(w["batch_id"].get<std::int64_t>()));
    // Two rows for three days: 2099-08-02 already had the day shift, so it was unchanged and is
    // not in the snapshot.
    ASSERT_EQ(previous.size(), 2u);
    EXPECT_EQ(previous[0]["work_date"], "2099-08-01");
    EXPECT_EQ(previous[0]["is_rest_day"], true);
    EXPECT_EQ(previous[0]["note"], "改");
    EXPECT_EQ(previous[1]["work_date"], "2099-08-03");
    EXPECT_EQ(previous[1]["shift_id"], night_);
    ASSERT_EQ(admin_->send("POST", "/api/ta/schedules/batches/" + w["batch_id"].dump() + "/undo", Json::object()).status,
              200);
    // The undo brings back the rest day with its note and the night shift, and leaves the
    // untouched second day alone.
    EXPECT_EQ(cells_of(930101), before);
}

TEST_F(RosterBatch, TheCellEditorWaitsForTheRosterLock) {
    // Outside the block for the same reason as in the test above: the lock must go before this
    // future waits for its request.
    std::future<tessaro::testing::HttpResult> editing;
    {
        HeldRosterLock lock(pool(), kOrg);
        editing = std::async(std::launch::async, [&] {
            return admin_->send("PUT", "/api/ta/schedules/cell",
                                {{"user_id", 930102}, {"work_date", "2099-09-01"}, {"shift_id", day_}});
        });
        ASSERT_TRUE(someone_waits_for_the_lock(pool()));
        // The editor is known to be waiting at this point, and its cell must not be visible yet.
        EXPECT_EQ(cells_of(930102), "");
        ASSERT_TRUE(lock.tx.commit());
    }
    EXPECT_EQ(editing.get().status, 200);
    EXPECT_EQ(cells_of(930102), "2099-09-01=" + n(day_) + "/false//manual");
}

TEST_F(RosterBatch, AWriterKeptWaitingBeyondTheLockTimeOutIsToldToTryAgain) {
    // Held to the end of the test. The request can be sent from this same thread because the
    // server locks in a session of its own, so the test lasts as long as the server's wait.
    HeldRosterLock lock(pool(), kOrg);
    // The server's sessions wait 10 s for a lock.
    auto r = batch(*admin_, {{"mode", "daily"}, {"from", "2099-10-01"}, {"to", "2099-10-01"}, {"user_ids", {930101}}});
    expect_refusal(r, 409, "其他排班修改正在进行，请稍后重试");
    // The refused batch must not have written a cell.
    EXPECT_EQ(cells_of(930101), "");
}

TEST_F(RosterBatch, MoreThanFiveThousandEmployeesAreRefusedNotCut) {
    // Written straight to the table in one statement; the ids run from 9400001 to 9405000. The
    // administrator's id lies outside that run and adds to it.
    exec("INSERT INTO vorn_common.think_admin (id, org_num, username, real_name, groupid, status, disable, is_delete) "
         "SELECT 9400000 + g, " + n(kBigOrg) + ", 'big' || g, 'B' || g, 0, 1, 1, 0 FROM generate_series(1, 5000) g");
    // The administrator is the 5001st employee.
    auto big = std::make_unique<Console>(console_of({.org_num = kBigOrg, .id = 9399999}, 2));
    // Without employees or a department the batch selects the whole organisation.
    const Json body{{"mode", "daily"}, {"from", "2099-01-01"}, {"to", "2099-01-01"}, {"dry_run", true}};
    expect_refusal(batch(*big, body), 400, "所选员工超过 5000 人，请缩小部门、考勤组或员工范围后重试");
    // The export has the same limit and the same message as the batch.
    expect_refusal(big->get("/api/ta/schedules/export-xlsx?from=2099-01-01&to=2099-01-01"), 400,
                   "所选员工超过 5000 人，请缩小部门、考勤组或员工范围后重试");
    // Marking the last one as deleted brings the number to exactly 5000, which is still accepted.
    exec("UPDATE vorn_common.think_admin SET is_delete = 1 WHERE id = 9405000");
    auto r = batch(*big, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["users"], 5000);
    EXPECT_EQ(r.json()["preview_truncated"], true);
    // The preview stops at 30 employees and says so, while the number of users covers all 5000.
    EXPECT_EQ(r.json()["preview_rows"].size(), 30u);
    EXPECT_EQ(big->get("/api/ta/schedules/export-xlsx?from=2099-01-01&to=2099-01-01").status, 200);
}

}  // namespace
}  // namespace tessaro::ta
