// The open attendance groups, shifts and holidays through the real server with keys: what each route
// stores and answers, its refusals in the envelope, the scopes and the read-only actor, and the call
// log of the routes whose logged path is not the request's own.
#include <gtest/gtest.h>

#include "open_attendance_fixture.hpp"

namespace tessaro::testing {
namespace {

// Sends the attendance groups, shifts and holidays calls with API keys and checks three things for
// them: the answer, the stored row, and for some calls the key's log. Each test makes
// organisations of its own, so counts by organisation and by key start from nothing. The steps
// inside a test build on each other: later lists, counts and log positions depend on the calls
// before them, so adding or moving a call can shift the expected numbers.
class OpenCalendarRoutes : public OpenAttendanceTest {
protected:
    // Writes the row directly, 09:00 to 18:00 (540 and 1080 minutes), without the route's tidying
    // of the code, so the code must be given in its stored form, in capitals.
    static std::int64_t shift_row(std::int32_t org, const std::string& code) {
        return id_of("INSERT INTO attendance_native.shifts (org_num, code, name, start_minute, end_minute) VALUES (" +
                     std::to_string(org) + ", " + sql_text(code) + ", '班" + code + "', 540, 1080) RETURNING id");
    }
};

std::string org_of(const GatewayOrg& org) { return std::to_string(org.num); }

TEST_F(OpenCalendarRoutes, GroupsAreCreatedListedAndReplacedWhole) {
    Org o = make_attendance_org();
    Org other = make_attendance_org();
    std::int64_t day = shift_row(o.org.num, "DAY");
    std::int64_t foreign = shift_row(other.org.num, "NIGHT");
    const std::string path = "/api/open/v1/attendance/groups";

    // Most of these values are changed on the way in: the name loses its blanks, " day " finds the
    // shift DAY, and "Roster" is stored as "fixed". Of the workdays {0, 1, 8, 7, 7} those outside
    // 1 to 7 are dropped but the repeated 7 stays, giving {1, 7, 7}; the repeated user id stays
    // too.
    auto created = open_json(o.key, "POST", path,
                             {{"name", "  研发组  "}, {"default_shift_code", " day "}, {"workdays", {0, 1, 8, 7, 7}},
                              {"group_type", "Roster"}, {"user_ids", {5, 5}}, {"extra_json", {{"k", 1}}}});
    ASSERT_EQ(created.status, 201) << created.body;
    std::int64_t id = created.json()["id"];
    EXPECT_EQ(created.body, (Json{{"id", id}, {"ok", true}}).dump());
    // A foreign shift id gives no default shift (and the code is not tried then).
    auto second = open_json(o.key, "POST", path, {{"name", "B"}, {"default_shift_id", foreign}, {"default_shift_code", "DAY"}});
    ASSERT_EQ(second.status, 201);

    auto list = open_get(o.key, path);
    ASSERT_EQ(list.status, 200) << list.body;
    Json items = list.json()["items"];
    ASSERT_EQ(items.size(), 2u);
    // The whole object is compared, so a field added to the answer or missing from it fails here.
    EXPECT_EQ(items[0], (Json{{"allow_field_punch", true}, {"allow_mobile_punch", true}, {"allow_web_punch", true},
                              {"default_shift_code", "DAY"}, {"default_shift_id", day}, {"default_shift_name", "班DAY"},
                              {"department_ids", Json::array()}, {"device_ids", Json::array()}, {"enabled", true},
                              {"extra_json", {{"k", 1}}}, {"group_type", "fixed"}, {"id", id}, {"name", "研发组"},
                              {"require_signback", false}, {"timezone", "Asia/Shanghai"}, {"user_ids", {5, 5}},
                              {"workdays", {1, 7, 7}}}));
    EXPECT_EQ(items[1]["default_shift_id"], nullptr);
    EXPECT_EQ(items[1]["default_shift_code"], "");
    // The other organisation sees none of them.
    EXPECT_EQ(open_get(other.key, path).body, R"({"items":[],"ok":true})");

    // An update holding only a name resets every other open field, and leaves the console's own.
    exec("UPDATE attendance_native.attendance_groups SET skip_holidays = false, signback_mode = 'monthly' WHERE id = " +
         std::to_string(id));
    // The id in the path may have leading zeros.
    auto put = open_json(o.key, "PUT", path + "/00" + std::to_string(id), {{"name", "改名"}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.body, (Json{{"id", id}, {"ok", true}}).dump());
    // The default shift is gone and the workdays are Monday to Friday again, while skip_holidays
    // and signback_mode keep what was set directly above, as this route does not carry them.
    EXPECT_EQ(row_json("name, group_type, default_shift_id, workdays, user_ids, extra_json, skip_holidays, signback_mode",
                       "FROM attendance_native.attendance_groups WHERE id = " + std::to_string(id)),
              (Json{{"name", "改名"}, {"group_type", "fixed"}, {"default_shift_id", nullptr}, {"workdays", {1, 2, 3, 4, 5}},
                    {"user_ids", Json::array()}, {"extra_json", Json::object()}, {"skip_holidays", false},
                    {"signback_mode", "monthly"}}));
    // The call is logged under the id in decimal, and the change of rule values leaves a revision.
    Json rows = log_rows(o.key, 4);
    // The key has made four calls, two creates, a list and this update, so the update is the last
    // row. Its path has lost the two zeros.
    EXPECT_EQ(rows.back()["path"], path + "/" + std::to_string(id));
    EXPECT_EQ(rows.back()["action"], "ta.groups.update");
    // Two creates and one update.
    EXPECT_EQ(count("FROM ruvodev_native.audit WHERE org = " + org_of(o.org) + " AND action LIKE 'ta.group.%'"), 3);
    EXPECT_EQ(count("FROM attendance_native.rule_revisions WHERE org_num = " + org_of(o.org) +
                    " AND scope_kind = 'group' AND target_id = " + std::to_string(id)),
              1);

    struct Refusal {
        std::string method, path;
        Json body;
        int status;
        std::string envelope;
    };
    // The name's limit is counted in bytes of UTF-8: 27 characters of three bytes are 81 and too
    // many. The last case takes an id 1000 above the newest group's so that none is found.
    const Refusal refusals[] = {
        {"POST", path, {{"name", "   "}}, 400, open_error("INVALID_PARAMS", "考勤组名称须为 1–80 字")},
        {"POST", path, {{"name", std::string(81, 'a')}}, 400, open_error("INVALID_PARAMS", "考勤组名称须为 1–80 字")},
        {"POST", path, {{"name", [] { std::string s; for (int i = 0; i < 27; ++i) s += "组"; return s; }()}}, 400,
         open_error("INVALID_PARAMS", "考勤组名称须为 1–80 字")},
        {"POST", path, {{"name", "a"}, {"extra_json", {1}}}, 400,
         open_error("INVALID_EXTRA_JSON", "extra_json 必须是 JSON 对象（Key-Value 结构）")},
        {"PUT", path + "/" + std::to_string(second.json()["id"].get<std::int64_t>() + 1000), {{"name", "x"}}, 404,
         open_error("GROUP_NOT_FOUND", "考勤组不存在")},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.body.dump());
        auto a = open_json(o.key, r.method, r.path, r.body);
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.body, r.envelope);
    }
    // The group exists, but to another organisation's key it answers like one that does not.
    auto other_put = open_json(other.key, "PUT", path + "/" + std::to_string(id), {{"name", "x"}});
    EXPECT_EQ(other_put.status, 404);
    // 26 Chinese characters are 78 bytes and pass.
    std::string name26;
    for (int i = 0; i < 26; ++i) name26 += "组";
    EXPECT_EQ(open_json(o.key, "POST", path, {{"name", name26}}).status, 201);
}

TEST_F(OpenCalendarRoutes, ShiftsAreUpsertedByCodeListedDefaultFirstAndDeleted) {
    Org o = make_attendance_org();
    const std::string path = "/api/open/v1/attendance/shifts";
    // Out-of-range numbers are corrected, not refused: break -5 becomes 0, absent_after 0 becomes
    // 15, min_work 2000 becomes 1440 and grace_late 300 becomes 240. A capture start of 1500 lies
    // past the end of the day and is stored as null, while the end of 600 stays. grace_early is
    // left out and takes 5.
    auto first = open_json(o.key, "POST", path,
                           {{"code", " day-1 "}, {"name", " 白班 "}, {"start_minute", 540}, {"end_minute", 1080},
                            {"break_minutes", -5}, {"absent_after_minutes", 0}, {"min_work_minutes", 2000},
                            {"grace_late_minutes", 300}, {"capture_start_minute", 1500}, {"capture_end_minute", 600},
                            {"color_token", " success "}, {"extra_json", {{"k", 1}}}});
    // Creating a shift answers 200, not the 201 of a group, because the same call also overwrites.
    ASSERT_EQ(first.status, 200) << first.body;
    std::int64_t id = first.json()["id"];
    EXPECT_EQ(first.body, (Json{{"code", "DAY-1"}, {"id", id}, {"ok", true}}).dump());
    EXPECT_EQ(row_json("name, break_minutes, absent_after_minutes, min_work_minutes, grace_late_minutes, "
                       "grace_early_minutes, capture_start_minute, capture_end_minute, color_token",
                       "FROM attendance_native.shifts WHERE id = " + std::to_string(id)),
              (Json{{"name", "白班"}, {"break_minutes", 0}, {"absent_after_minutes", 15}, {"min_work_minutes", 1440},
                    {"grace_late_minutes", 240}, {"grace_early_minutes", 5}, {"capture_start_minute", nullptr},
                    {"capture_end_minute", 600}, {"color_token", "success"}}));

    // The same code in other letters overwrites the row whole: left-out fields return to their defaults.
    auto again = open_json(o.key, "POST", path, {{"code", "Day-1"}, {"name", "白班"}, {"start_minute", 0},
                                                 {"end_minute", 1439}, {"color_token", "Danger"}});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["id"], id);
    // "Danger" with a capital is not taken as a colour and becomes "info", whereas " success "
    // above only lost its blanks.
    EXPECT_EQ(row_json("break_minutes, color_token, extra_json, grace_late_minutes",
                       "FROM attendance_native.shifts WHERE id = " + std::to_string(id)),
              (Json{{"break_minutes", 60}, {"color_token", "info"}, {"extra_json", Json::object()}, {"grace_late_minutes", 5}}));

    // Defaults: A then B made default leaves B the only one; C not default leaves B.
    for (std::string code : {"A", "B", "C"})
        ASSERT_EQ(open_json(o.key, "POST", path, {{"code", code}, {"name", code}, {"start_minute", 1}, {"end_minute", 2},
                                                  {"is_default", code != "C"}})
                      .status,
                  200);
    auto list = open_get(o.key, path);
    ASSERT_EQ(list.status, 200);
    Json items = list.json()["items"];
    // DAY-1, A, B and C. B comes first as the default, although DAY-1 and A were created before
    // it.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["code"], "B");
    EXPECT_EQ(items[0]["is_default"], true);
    EXPECT_EQ(items[1]["code"], "DAY-1");
    EXPECT_EQ(items[1]["start_label"], "00:00");
    // 1439 is 23 * 60 + 59, the last minute of the day.
    EXPECT_EQ(items[1]["end_label"], "23:59");
    EXPECT_EQ(items[1]["capture_start_minute"], nullptr);
    // A was the default until B was saved: making one shift the default takes the mark from the
    // other.
    EXPECT_EQ(count("FROM attendance_native.shifts WHERE is_default AND org_num = " + org_of(o.org)), 1);

    struct Refusal {
        Json body;
        std::string envelope;
    };
    const std::string names = open_error("INVALID_PARAMS", "班次代码与名称不能为空");
    const std::string minutes = open_error("INVALID_PARAMS", "班次起止分钟须在 0–1439 之间");
    // A code of 25 or a name of 65 characters gets the same message as a blank one. The last body
    // asks to become the default but has a bad extra_json: if the old mark were cleared before
    // that check, the query after the loop would no longer find B.
    const Refusal refusals[] = {
        {{{"code", std::string(25, 'X')}, {"name", "n"}, {"start_minute", 1}, {"end_minute", 2}}, names},
        {{{"code", "   "}, {"name", "n"}, {"start_minute", 1}, {"end_minute", 2}}, names},
        {{{"code", "X"}, {"name", std::string(65, 'n')}, {"start_minute", 1}, {"end_minute", 2}}, names},
        {{{"code", "X"}, {"name", "n"}, {"start_minute", 1440}, {"end_minute", 2}}, minutes},
        {{{"code", "X"}, {"name", "n"}, {"start_minute", 1}, {"end_minute", -1}}, minutes},
        {{{"code", "X"}, {"name", "n"}, {"start_minute", 1}, {"end_minute", 2}, {"is_default", true}, {"extra_json", {1}}},
         open_error("INVALID_EXTRA_JSON", "extra_json 必须是 JSON 对象（Key-Value 结构）")},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.body.dump());
        auto a = open_json(o.key, "POST", path, r.body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.body, r.envelope);
    }
    // The refused default did not clear B's mark.
    EXPECT_EQ(q("SELECT code FROM attendance_native.shifts WHERE is_default AND org_num = " + org_of(o.org)), "B");
    // The longest code and name and the outermost minutes are accepted, one step from the refusals
    // above.
    EXPECT_EQ(open_json(o.key, "POST", path, {{"code", std::string(24, 'X')}, {"name", std::string(64, 'n')},
                                              {"start_minute", 0}, {"end_minute", 1439}})
                  .status,
              200);

    // Delete: the id form (with a sign, leading zeros, blanks) and the code form in any letter case.
    std::int64_t b = items[0]["id"];
    // For an id of 12 the path ends in "%20+012%20", which is read as " +012 " and still means 12.
    auto del = call("DELETE", path + "/%20+0" + std::to_string(b) + "%20", bearer(o.key));
    ASSERT_EQ(del.status, 200) << del.body;
    EXPECT_EQ(del.body, (Json{{"deleted", true}, {"id", b}, {"ok", true}}).dump());
    // The fourteenth call of this key. Here the log keeps the decoded text as it was sent, sign,
    // zero and blanks included, unlike the group update, which logs the plain number.
    EXPECT_EQ(log_rows(o.key, 14).back()["path"], path + "/ +0" + std::to_string(b) + " ");
    auto by_code = call("DELETE", path + "/day-1", bearer(o.key));
    ASSERT_EQ(by_code.status, 200) << by_code.body;
    EXPECT_EQ(by_code.json()["id"], id);
    // By now day-1 is deleted, so a repeated delete is a 404. 0 and -3 match no shift, and
    // 9223372036854775808 is one more than a signed 64-bit number can hold; it must end as not
    // found, not as a server error.
    for (std::string ref : {"day-1", "0", "-3", "9223372036854775808"}) {
        auto gone = call("DELETE", path + "/" + ref, bearer(o.key));
        EXPECT_EQ(gone.status, 404) << ref;
        EXPECT_EQ(gone.body, open_error("SHIFT_NOT_FOUND", "班次不存在"));
    }
    // The byte FF cannot occur in UTF-8. The refusal is a plain text, not the JSON envelope of the
    // other errors.
    EXPECT_EQ(call("DELETE", path + "/%FF", bearer(o.key)).body, "Invalid URL: Invalid UTF-8 in `id_or_code`");
}

TEST_F(OpenCalendarRoutes, HolidaysAreUpsertedItemByItemAndListedByYear) {
    Org o = make_attendance_org();
    const std::string path = "/api/open/v1/attendance/holidays";
    exec("INSERT INTO attendance_native.holidays (org_num, work_date, name, region) VALUES (" + org_of(o.org) +
         ", '2026-01-01', '旧', 'HK')");
    // The day may be given as "date" or as "holiday_date", and blanks around it are cut. The last
    // two items name the same day, so the later one replaces the earlier.
    auto put = open_json(o.key, "POST", path,
                         {{"items",
                           {{{"date", " 2026-01-01 "}, {"name", " 元旦 "}, {"extra_json", {{"k", 1}}}},
                            {{"holiday_date", "2025-12-31"}, {"name", "跨年"}, {"day_type", "workday_override"}},
                            {{"holiday_date", "2027-01-01"}, {"name", ""}, {"day_type", "Workday_Override"}},
                            {{"holiday_date", "2027-01-01"}, {"name", "后写"}}}}});
    ASSERT_EQ(put.status, 200) << put.body;
    // Counts the items applied, not the days: four items leave three rows.
    EXPECT_EQ(put.body, R"({"applied":4,"ok":true})");
    // The item replaced the name of the row already there but left its region, which the item does
    // not carry.
    EXPECT_EQ(q("SELECT name || '|' || region FROM attendance_native.holidays WHERE org_num = " + org_of(o.org) +
                " AND work_date = '2026-01-01'"),
              "元旦|HK");

    // The neighbours 2025-12-31 and 2027-01-01 check both ends of the year.
    auto y2026 = open_get(o.key, path + "?year=2026");
    ASSERT_EQ(y2026.status, 200);
    EXPECT_EQ(y2026.body, (Json{{"items", {{{"day_type", "holiday"}, {"extra_json", {{"k", 1}}},
                                            {"holiday_date", "2026-01-01"}, {"name", "元旦"}}}},
                                {"ok", true}})
                              .dump());
    Json all = open_get(o.key, path).json()["items"];
    // Ordered by date: the last day of 2025 first, the first day of 2027 last, with the name and
    // type of the item written second.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["day_type"], "workday_override");
    EXPECT_EQ(all[2]["name"], "后写");
    EXPECT_EQ(all[2]["day_type"], "holiday");
    // 26 is taken as the year 26, not as 2026.
    EXPECT_EQ(open_get(o.key, path + "?year=26").body, R"({"items":[],"ok":true})");

    // The third of five items has a bad date: two are stored, the rest not looked at.
    auto bad = open_json(o.key, "POST", path,
                         {{"items", {{{"date", "2030-01-01"}, {"name", "a"}}, {{"date", "2030-01-02"}, {"name", "b"}},
                                     {{"date", "2030-02-30"}, {"name", "c"}}, {{"date", "2030-01-04"}, {"name", "d"}},
                                     {{"date", "2030-01-05"}, {"name", "e"}}}}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, open_error("INVALID_DATE", "节假日日期格式须为 YYYY-MM-DD"));
    // The batch is not undone as a whole. Since a day is overwritten when it is sent again, the
    // caller can correct the bad item and repeat the full batch.
    EXPECT_EQ(open_get(o.key, path + "?year=2030").json()["items"].size(), 2u);
    // 2030-02-30 above had the right form but is no day of the calendar; these have the wrong
    // form.
    for (std::string date : {"2030/01/01", "20300101", "2030-1-01", "2030-01-01x"})
        EXPECT_EQ(open_json(o.key, "POST", path, {{"items", {{{"date", date}, {"name", "x"}}}}}).status, 400) << date;
    Json many = Json::array();
    // All the items name one day, so the limit of 400 counts items and not different days.
    for (int i = 0; i < 401; ++i) many.push_back({{"date", "2031-01-01"}, {"name", "x"}});
    EXPECT_EQ(open_json(o.key, "POST", path, {{"items", many}}).body,
              open_error("INVALID_PARAMS", "单批节假日数量须为 1–400 条"));
    EXPECT_EQ(open_json(o.key, "POST", path, {{"items", Json::array()}}).status, 400);
}

TEST_F(OpenCalendarRoutes, ScopesAndTheReadOnlyActorAreChecked) {
    Org o = make_attendance_org({"attendance:read"});
    auto write = open_json(o.key, "POST", "/api/open/v1/attendance/shifts",
                           {{"code", "A"}, {"name", "a"}, {"start_minute", 1}, {"end_minute", 2}});
    EXPECT_EQ(write.status, 403);
    EXPECT_EQ(write.body, open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：attendance:write"));
    // A call refused for its scope is logged as well, with its error code.
    EXPECT_EQ(log_rows(o.key, 1)[0]["error_code"], "INSUFFICIENT_SCOPE");

    // Writing does not include reading: this key is refused the list of groups.
    ApiKey writer = insert_key(o.org, {.scopes = {"attendance:write"}});
    EXPECT_EQ(open_get(writer, "/api/open/v1/attendance/groups").body,
              open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：attendance:read"));
    // Registering a device is refused too, although the key may write attendance data.
    EXPECT_EQ(open_json(writer, "POST", "/api/open/v1/attendance/devices/register", {{"device_code", "T"}, {"name", "t"}})
                  .status,
              403);

    // The key made for this actor has both scopes, so the refusal below comes from the actor's
    // role alone; reading stays allowed.
    std::int32_t auditor = employee(o.org, "auditor", 1, /*readonly=*/true);
    ApiKey readonly = insert_key(o.org, {.scopes = {"attendance:read", "attendance:write"}, .actor = auditor});
    EXPECT_EQ(open_get(readonly, "/api/open/v1/attendance/shifts").status, 200);
    // The actor is checked before the shift is looked up: whether or not shift 1 exists, the
    // answer is about the role and not SHIFT_NOT_FOUND.
    auto refused = call("DELETE", "/api/open/v1/attendance/shifts/1", bearer(readonly));
    EXPECT_EQ(refused.body, open_error("READONLY_ACTOR", "只读审计角色不可通过开放接口执行写操作"));
    // Blank acting-user headers are ignored.
    EXPECT_EQ(open_get(o.key, "/api/open/v1/attendance/holidays", {{"X-Acting-User", "   "}}).status, 200);
}

}  // namespace
}  // namespace tessaro::testing
