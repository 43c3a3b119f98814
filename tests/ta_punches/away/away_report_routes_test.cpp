// The away report and its export through the real server: the date range and its refusals, the limits
// of the query's minutes, the caller's scope and the query's filters, the organisation-wide coverage,
// and the CSV file read back line by line.
#include <gtest/gtest.h>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;
using testing::q;

constexpr int kOrg = 970;
// A fixed day in the past, so an event left open on it is measured to the end of a shift and not
// to the moment of the run.
constexpr const char* kDay = "2024-05-13";

// The fields of one CSV line, quotes removed and doubled quotes made single.
std::vector<std::string> csv_fields(const std::string& line) {
    // Starts with one empty field, so a line with n separating commas yields n + 1 fields and a
    // trailing comma yields a last empty one.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one character, so this test must come
            // before the one for a closing quote. In "王""五""" the first two pairs each give one
            // quote and the last single quote closes the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                out.back().push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back().push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // Reached just outside quotes; a comma inside them is copied as text by the branch
            // above.
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

// Splits at each newline, quoted or not, so it suits files whose fields hold none. A final newline
// adds no empty line: "a\nb\n" gives a and b.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The rows and the server are set up once for the whole suite, and the tests only send GET
// requests. An event or device added here changes the lists and totals that several tests expect.
class AwayReportRoutes : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        department(kOrg, 97, "生产部");
        // The sub-department of 97. Employee 97005 is filed here and not under 97 itself, so the
        // filter department_id=97 finds that employee's events only if it follows the tree
        // downwards.
        department(kOrg, 971, "一车间", 97);
        department(kOrg, 98, "销售部");
        admin_ = login({.org_num = kOrg, .id = 97001, .department_id = 98}, 2);
        manager_ = login({.org_num = kOrg, .id = 97002, .department_id = 98}, 1, "", "98");
        self_ = login({.org_num = kOrg, .id = 97003, .department_id = 98}, 0);
        reader_ = login({.org_num = kOrg, .id = 97004}, 0, "37");
        // The quotes in the name make the export double them, and csv_fields has to undo that.
        employee({.org_num = kOrg, .id = 97005, .real_name = "王\"五\"", .department_id = 971, .user_num = "E5"});
        employee({.org_num = kOrg, .id = 97006, .real_name = "赵六", .department_id = 98});
        employee({.org_num = kOrg, .id = 97007, .real_name = "无部门"});

        // The events of the day give one case each: 30 minutes over the default threshold of 15, 5
        // minutes with an exemption, 20 minutes over it, 16 minutes without stored net seconds,
        // and one without a return.
        event(97005, kDay, "10:00", "10:30", 30, 1800);
        event(97005, kDay, "15:00", "15:05", 5, 300, "外勤审批");
        event(97006, kDay, "11:00", "11:20", 20, 1200);
        event(97003, kDay, "16:00", "16:16", 16, 0);
        event(97007, kDay, "09:30", "", 0, 0);
        // The two events of 30 April stay out of the one-day queries and appear once the range
        // starts on 1 April.
        event(97006, "2024-04-30", "10:00", "10:40", 40, 2400);
        event(97004, "2024-04-30", "14:00", "14:10", 10, 600);

        // Of the four terminals the disabled one is not counted, which leaves three. IN has a
        // fresh heartbeat and is the one online; GATE works in both directions without a heartbeat
        // and is the one entrance offline; EXIT is no entrance.
        device(kOrg, "IN", ", direction, last_heartbeat_at", ", 'in', now()");
        device(kOrg, "GATE", ", direction", ", 'both'");
        device(kOrg, "EXIT", ", direction", ", 'out'");
        device(kOrg, "OFF", ", enabled", ", false");

        // Another organisation's employee, filed under department 97's id, away on the same day, and its
        // online entrance terminal: neither the events nor the coverage of this organisation count them.
        employee({.org_num = kOtherOrg, .id = 97201, .real_name = "外人", .department_id = 97});
        event(97201, kDay, "12:00", "12:25", 25, 1500, "", kOtherOrg);
        device(kOtherOrg, "OTHER-IN", ", direction, last_heartbeat_at", ", 'in', now()");
        start_server();
    }

    static constexpr int kOtherOrg = 972;

    // Stores the minutes and the net seconds as given, without deriving them from the two times,
    // so a test can have 16 minutes beside 0 net seconds. An empty return time becomes NULL, which
    // marks the event as open.
    static void event(int user, const std::string& date, const std::string& out, const std::string& back,
                      int minutes, int net, const std::string& exempt = "", int org = kOrg) {
        exec("INSERT INTO attendance_native.away_events (org_num, user_id, work_date, out_at, return_at, "
             "out_device_name, in_device_name, duration_minutes, net_seconds, exempt_reason, source_type) VALUES (" +
             n(org) + ", " + n(user) + ", '" + date + "', to_timestamp(" + n(at(date, out)) + "), " +
             (back.empty() ? std::string("NULL") : "to_timestamp(" + n(at(date, back)) + ")") + ", '东门', '西门', " +
             n(minutes) + ", " + n(net) + ", " + q(exempt) + ", 'presence_event')");
    }

    static Json report(const std::string& token, const std::string& query) {
        auto r = get(token, "/api/ta/away/report" + query);
        // EXPECT and not ASSERT, since the ASSERT macros need a function that returns void. After
        // a failed request the caller gets a null Json.
        EXPECT_EQ(r.status, 200) << query << " " << r.body;
        return r.status == 200 ? r.json() : Json();
    }
    // Keeps the order and the repeats of the rows, so comparing the result checks the sorting as
    // well as the selection.
    static std::vector<int> users_of(const Json& rows) {
        std::vector<int> out;
        for (const auto& row : rows) out.push_back(row["user_id"]);
        return out;
    }

    // Static because SetUpTestSuite is static and fills them once for all tests of the suite.
    static inline std::string admin_, manager_, self_, reader_;
};

TEST_F(AwayReportRoutes, TheRangeDefaultsToThisMonthAndIsChecked) {
    const std::int64_t today = local_day_of(unix_now());
    const std::string today_text = day_text(today);
    Json r = report(admin_, "");
    EXPECT_EQ(r["to"], today_text);
    // The first eight characters are the year and month with both dashes, so adding 01 gives the
    // first day of the current month.
    EXPECT_EQ(r["from"], today_text.substr(0, 8) + "01");
    EXPECT_EQ(report(admin_, "?from=%20%20&to=%E3%80%80")["from"], today_text.substr(0, 8) + "01")
        << "a blank date is absent";
    // Month and day may come without a leading zero; the answer carries the padded form.
    EXPECT_EQ(report(admin_, "?from=2024-5-3&to=2024-05-31")["from"], "2024-05-03");

    // An empty error stands for a 400 whose body is the query decoder's plain text and not a JSON
    // message; for a 200 it means there is nothing to compare.
    struct Case {
        std::string query;
        int status;
        const char* error;
    };
    // The span is the difference of the two dates. 2024 is a leap year, so 1 January to 1 January
    // is exactly 366 days and passes, and one day more is refused. A start of tomorrow fails
    // because the missing end defaults to today. With both dates invalid, the start is the one
    // reported.
    const Case cases[] = {
        {"?from=2024-01-01&to=2025-01-01", 200, ""},
        {"?from=2024-01-01&to=2025-01-02", 400, "单次离岗报表查询跨度不能超过 366 天"},
        {"?from=2024-05-20&to=2024-05-19", 400, "起始日期不能晚于截止日期"},
        {"?from=" + day_text(today + 1), 400, "起始日期不能晚于截止日期"},
        {"?from=2024-02-30&to=bad", 400, "起始日期格式无效，请使用 YYYY-MM-DD"},
        {"?from=2024-05-01&to=2024/05/31", 400, "截止日期格式无效，请使用 YYYY-MM-DD"},
        {"?from=2024-05-01&from=2024-05-02", 400, ""},
        {"?only_abnormal=yes", 400, ""},
        {"?min_minutes=1.5", 400, ""},
    };
    for (const Case& c : cases) {
        auto res = get(admin_, "/api/ta/away/report" + c.query);
        EXPECT_EQ(res.status, c.status) << c.query << " " << res.body;
        if (*c.error) {
            EXPECT_EQ(res.json()["error"], c.error) << c.query;
        } else if (c.status == 400) {
            EXPECT_TRUE(res.body.starts_with("Failed to deserialize query string")) << c.query << " " << res.body;
        }
    }
}

TEST_F(AwayReportRoutes, TheAdministratorSeesTheOrganisation) {
    Json r = report(admin_, std::string("?from=") + kDay + "&to=" + kDay);
    // Latest departure first: 16:00, 15:00, 11:00, 10:00 and 09:30.
    EXPECT_EQ(users_of(r["events"]), (std::vector<int>{97003, 97005, 97006, 97005, 97007}));
    EXPECT_EQ(r["events"][0]["net_seconds"], 960) << "no stored net seconds: the minutes count";
    EXPECT_EQ(r["events"][0]["status"], "abnormal");
    const Json& open = r["events"][4];
    EXPECT_EQ(open["department_name"], "未分配部门");
    EXPECT_EQ(open["return_time"], "");
    EXPECT_EQ(open["is_ongoing"], false) << "an open event of a past day ends with the default shift, 18:00";
    EXPECT_EQ(open["net_seconds"], 7 * 3600) << "09:30 to 18:00 less the lunch break";
    EXPECT_EQ(open["status"], "abnormal");
    EXPECT_EQ(r["ongoing"], Json::array());
    EXPECT_EQ(r["summary"]["exempted_events"], 1);
    EXPECT_EQ(r["summary"]["total_events"], 5);
    EXPECT_EQ(r["monitoring_coverage"]["devices_total"], 3);
    EXPECT_EQ(r["monitoring_coverage"]["devices_online"], 1);
    EXPECT_EQ(r["monitoring_coverage"]["entrance_offline_count"], 1);
    EXPECT_EQ(r["monitoring_coverage"]["entrance_offline_warning"], false) << "nothing is going on";
    // Ordered by time away, longest first: 420, 30, 20 and 16 minutes. The exempted 5 minutes of
    // 97005 do not affect the order.
    EXPECT_EQ(users_of(r["employees"]), (std::vector<int>{97007, 97005, 97006, 97003}));

    // The query's minutes are limited to 0..480.
    r = report(admin_, std::string("?from=") + kDay + "&to=" + kDay + "&min_minutes=-5&threshold=1000");
    // The limits apply to the query as they do to a stored policy. At a threshold of 480 even the
    // longest event, 420 minutes, is no longer abnormal.
    EXPECT_EQ(r["min_minutes"], 0);
    EXPECT_EQ(r["summary"]["threshold_minutes"], 480);
    EXPECT_EQ(r["summary"]["abnormal_events"], 0);
    r = report(admin_, std::string("?from=") + kDay + "&to=" + kDay + "&min_minutes=20&only_abnormal=true");
    // The minimum is inclusive: the event of exactly 20 minutes stays, while those of 16 and 5
    // minutes drop out.
    EXPECT_EQ(users_of(r["events"]), (std::vector<int>{97006, 97005, 97007}));
}

TEST_F(AwayReportRoutes, TheScopeAndTheFiltersNarrowTheEvents) {
    const std::string range = std::string("?from=2024-04-01&to=") + kDay;
    struct Case {
        const char* who;
        const std::string* token;
        std::string query;
        std::vector<int> users;
    };
    // A filter can narrow the caller's scope but not widen it: the manager of 98 asking for 97
    // gets an empty list, not an error. The reader gets their own event even though both filters
    // point elsewhere. Employee 97201 of the other organisation, filed under the same department
    // number, must not appear for anybody.
    const Case cases[] = {
        {"administrator, department with its sub-department", &admin_, "&department_id=97", {97005, 97005}},
        {"administrator, one employee", &admin_, "&user_id=97006", {97006, 97006}},
        {"administrator, department 0 is none", &admin_, "&department_id=0&user_id=97003", {97003}},
        {"manager of sales", &manager_, "", {97003, 97006, 97006}},
        {"manager naming another department", &manager_, "&department_id=97", {}},
        {"a reports reader of their own, whatever the filters say", &reader_, "&user_id=97006&department_id=98",
         {97004}},
    };
    for (const Case& c : cases) {
        Json r = report(*c.token, range + c.query);
        EXPECT_EQ(users_of(r["events"]), c.users) << c.who;
        EXPECT_EQ(r["monitoring_coverage"]["devices_total"], 3) << c.who << ": the coverage is the organisation's";
    }
    // This account has an away event of its own and is still refused, with 403. Without a token
    // the answer is 401.
    auto refused = get(self_, "/api/ta/away/report");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "当前账号没有此权限");
    EXPECT_EQ(get("", "/api/ta/away/report").status, 401);
}

TEST_F(AwayReportRoutes, TheExportIsTheEventListAsCsv) {
    auto r = get(admin_, std::string("/api/ta/away/export?from=") + kDay + "&to=" + kDay + "&department_id=97");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"away-report.csv\"");
    // The file opens with the three bytes of the UTF-8 byte order mark. They are cut off below so
    // that the first header field compares equal.
    ASSERT_TRUE(r.body.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(r.body.find('\r'), std::string::npos);
    auto lines = lines_of(r.body.substr(3));
    ASSERT_EQ(lines.size(), 3u) << r.body;
    EXPECT_EQ(lines[0], "日期,工号,姓名,部门,外出时间,返岗时间,外出设备,返岗设备,净离岗时长(分钟),状态,豁免原因,钉钉行政推送");
    // Compared as raw text to pin down the quoting: the typed texts are quoted, while date, times,
    // minutes and status are not. The closing comma belongs to the empty last column.
    EXPECT_EQ(lines[1], "2024-05-13,\"E5\",\"王\"\"五\"\"\",\"一车间\",15:00:00,15:05:00,\"东门\",\"西门\",5,已审批豁免,"
                        "\"外勤审批\",");
    EXPECT_EQ(csv_fields(lines[2]),
              (std::vector<std::string>{"2024-05-13", "E5", "王\"五\"", "一车间", "10:00:00", "10:30:00", "东门", "西门",
                                        "30", "离岗超时异常", "", ""}));

    auto open = get(admin_, std::string("/api/ta/away/export?from=") + kDay + "&to=" + kDay + "&user_id=97007");
    ASSERT_EQ(open.status, 200);
    // Field 5 is the return time. The byte order mark can stay in this body because it touches the
    // header line alone.
    EXPECT_EQ(csv_fields(lines_of(open.body)[1])[5], "尚未返岗");

    auto empty = get(admin_, "/api/ta/away/export?from=2023-01-01&to=2023-01-31");
    // A range without events still yields the mark and the header line, so the file can be opened
    // with its columns named.
    EXPECT_EQ(empty.body, "\xEF\xBB\xBF日期,工号,姓名,部门,外出时间,返岗时间,外出设备,返岗设备,净离岗时长(分钟),状态,豁免原因,"
                          "钉钉行政推送\n");

    auto refused = get(admin_, "/api/ta/away/export?from=2024-05-20&to=2024-05-19");
    EXPECT_EQ(refused.status, 400);
    // A refused export answers in JSON, not as a CSV attachment.
    EXPECT_EQ(refused.header("content-type"), "application/json");
    EXPECT_EQ(refused.json()["error"], "起始日期不能晚于截止日期");
}

}  // namespace
}  // namespace tessaro::ta
