// The stranger capture list, its statistics and the capture pictures through the real server: paging,
// filters, time bounds, order, the shape of a row, the counters and trend, the picture route and who
// may read them.
#include <gtest/gtest.h>

#include <cmath>

#include "ta_punches/strangers/stranger_fixture.hpp"
#include "ta_punches/strangers/stranger_list.hpp"
#include "ta_punches/lists/snapshot_url.hpp"
#include "ta_punches/strangers/stranger_snapshot.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;
using testing::q;

// Most cases share kOrg, so each keeps its captures on a day of its own or compares only what it
// stored. kStatsOrg holds the statistics case alone, because exact totals would break with any
// other capture in it. kOtherOrg stands for data that must stay out of sight.
constexpr int kOrg = 2101;
constexpr int kStatsOrg = 2102;
constexpr int kOtherOrg = 2103;

// Counts back in whole local days, not in seconds, so days_ago(0) is today's date at any hour. The
// text serves both as a from/to value and as the expected date of a trend entry.
std::string days_ago(int days) { return day_text(local_day_of(unix_now()) - days); }

class StrangerList : public testing::StrangerRoutes {
protected:
    // Runs once before the cases. The sessions with level 2 are administrators; those with level 0
    // depend on the rule text passed after it.
    static void SetUpTestSuite() {
        admin_ = login({.org_num = kOrg, .id = 210101}, 2);
        equipment_ = login({.org_num = kOrg, .id = 210102}, 0, "22");
        auditor_ = login({.org_num = kOrg, .id = 210103}, 0, "557", "", true);
        plain_ = login({.org_num = kOrg, .id = 210104}, 0, "30");
        stats_admin_ = login({.org_num = kStatsOrg, .id = 210201}, 2);
        other_admin_ = login({.org_num = kOtherOrg, .id = 210301}, 2);
        // Cases refer to this employee by the literal id 210110: the keyword search finds the
        // name, and the row case expects both name and number.
        employee({.org_num = kOrg, .id = 210110, .username = "wang", .real_name = "王五", .user_num = "E7"});
        start_server();
    }

    // The default token is evaluated at each call, so it reads admin_ after the suite setup has
    // filled it. A wrong status is reported with its target, but the body is still parsed and
    // returned.
    static Json list(const std::string& target, const std::string& token = admin_) {
        auto r = get(token, target);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json();
    }
    // Keeps the order of the answer, so comparing the result with a list checks the sorting as
    // well as the selection.
    static std::vector<std::int64_t> ids(const Json& answer) {
        std::vector<std::int64_t> out;
        for (const auto& row : answer["items"]) out.push_back(row["id"].get<std::int64_t>());
        return out;
    }
    // Static because SetUpTestSuite is static and fills them before any fixture object exists.
    static inline std::string admin_, equipment_, auditor_, plain_, stats_admin_, other_admin_;
};

// Needs no server or database: the parser is called directly, and its flag tells whether the bound
// closes the range.
TEST(StrangerTimeBound, ReadsDatesAndLocalTimes) {
    using strangers::parse_stranger_time_bound;
    const std::int64_t may1 = 1714521600;  // 2024-05-01 00:00:00 UTC
    // Local time is eight hours ahead of UTC, so the local day begins 28800 seconds before UTC
    // midnight.
    EXPECT_EQ(parse_stranger_time_bound("2024-05-01", false), may1 - 28800);
    // A bare date as the closing bound means the last second of that local day: 86400 - 28800 - 1
    // = 57599. The ideographic space at the end is trimmed like a plain one.
    EXPECT_EQ(parse_stranger_time_bound(" 2024-05-01\u3000", true), may1 + 57599);
    // 08:30 local is 00:30 UTC, hence 1800 seconds. The next check gives the same value for a
    // closing bound: only a bare date is stretched to the end of its day.
    EXPECT_EQ(parse_stranger_time_bound("2024-05-01T08:30", false), may1 + 1800);
    EXPECT_EQ(parse_stranger_time_bound("2024-05-01T08:30", true), may1 + 1800);
    EXPECT_EQ(parse_stranger_time_bound("2024-05-01 08:30:15", false), may1 + 1815);
    // A zone suffix, another date layout, blank text, hour 25 and month 13 all give no value
    // instead of a nearby guess.
    for (const char* unreadable : {"2024-05-01T08:30:00Z", "05/01/2024", "", "  ", "2024-05-01 25:00", "2024-13-01"})
        EXPECT_FALSE(parse_stranger_time_bound(unreadable, false)) << unreadable;
}

TEST_F(StrangerList, PagesNewestFirstWithinItsLimits) {
    // A day 40 days back keeps these rows apart from captures that other cases store in the same
    // organisation.
    const std::int64_t base = at(days_ago(40), "09:00");
    std::vector<std::int64_t> made;
    // One capture a minute from 09:00 to 09:29, so made[29] is the newest and made[0] the oldest.
    for (int i = 0; i < 30; ++i) made.push_back(capture_at(kOrg, base + i * 60));
    auto twin = capture_at(kOrg, base + 29 * 60);  // the same second as the newest: the higher id first

    Json first = list("/api/ta/strangers?from=" + days_ago(40) + "&to=" + days_ago(40));
    EXPECT_EQ(first["total"], 31);
    EXPECT_EQ(first["page"], 1);
    // 24 is the page size when the query names none; the 31 captures therefore leave 7 for the
    // second page.
    EXPECT_EQ(first["page_size"], 24);
    ASSERT_EQ(first["items"].size(), 24u);
    EXPECT_EQ(ids(first)[0], twin);
    EXPECT_EQ(ids(first)[1], made[29]);

    const std::string day = "&from=" + days_ago(40) + "&to=" + days_ago(40);
    // Numbers out of range are pulled to the nearest limit, not refused: page 0 and -3 become 1, a
    // page size of 0 becomes 1 and 1000 becomes 100.
    EXPECT_EQ(list("/api/ta/strangers?page=0" + day)["page"], 1);
    EXPECT_EQ(list("/api/ta/strangers?page=-3" + day)["page"], 1);
    EXPECT_EQ(list("/api/ta/strangers?page_size=0" + day)["items"].size(), 1u);
    EXPECT_EQ(list("/api/ta/strangers?page_size=1000" + day)["page_size"], 100);
    // The first page holds the twin and made[29] down to made[7], which is 1 + 23 = 24 rows, so
    // the second starts at made[6].
    EXPECT_EQ(ids(list("/api/ta/strangers?page=2&page_size=24" + day)),
              (std::vector<std::int64_t>{made[6], made[5], made[4], made[3], made[2], made[1], made[0]}));
    // For this page number a plain (page - 1) * 24 does not fit in 64 bits. The answer must still
    // be an empty page with the true total, not an error or a wrapped offset.
    Json past = list("/api/ta/strangers?page=9223372036854775807" + day);
    EXPECT_TRUE(past["items"].empty());
    EXPECT_EQ(past["total"], 31);

    // Unlike a number out of range, text that is no number of the wanted kind is refused. The body
    // is plain text here, so its beginning is compared instead of an error field.
    for (const char* bad : {"page=x", "page_size=", "device_id=1.5", "min_similarity=high"}) {
        auto r = get(admin_, std::string("/api/ta/strangers?") + bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string")) << r.body;
    }
}

TEST_F(StrangerList, FiltersByTimeDeviceChannelStatusScoresAndKeyword) {
    const std::string d = "2024-05-01";
    // The name is left empty so that a keyword can match this device's capture only through the
    // name stored with the capture.
    auto device = id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type) VALUES (" +
                        n(kOrg) + ", 'gate', '', 'camera_rtsp') RETURNING id");
    // The first second of the local day 2024-05-01, with the channel in its own column.
    auto early = capture_at(kOrg, 1714521600 - 28800, ", camera_channel, similarity, quality_score",
                            ", 'cam-2', 0.9, 0.5");
    // The last second of the same local day, 23:59:59, with the channel only inside extra_json.
    auto late = capture_at(kOrg, 1714521600 + 57599, ", extra_json, similarity, review_status, device_id, device_name",
                           ", '{\"camera\": \"cam-2\"}', 0.7, 'visitor', " + n(device) + ", '门岗'");
    // One second later is already May 2, so the one-day window must leave it out. Its texts carry
    // the LIKE wildcards % and _ for the keyword checks.
    auto outside = capture_at(kOrg, 1714521600 + 57600, ", legacy_oid, review_note", ", '50% off', 'a_b'");
    // Taken at 09:00 local. The text axb is what a_b would also match if the underscore worked as
    // a wildcard; the SQL text holds a single backslash.
    auto noted = capture_at(kOrg, 1714521600 + 3600, ", review_note, resolved_user_id, review_status",
                            ", 'axb back\\slash', 210110, 'confirmed_employee'");

    const std::string window = "/api/ta/strangers?page_size=100&from=" + d + "&to=" + d;
    // Both ends of the day belong to the window, newest first.
    EXPECT_EQ(ids(list(window)), (std::vector<std::int64_t>{late, noted, early}));
    EXPECT_EQ(ids(list("/api/ta/strangers?page_size=100&from=2024-05-01T08:30&to=2024-05-01%2023:59:59")),
              (std::vector<std::int64_t>{late, noted}));
    // Compared with the unfiltered total instead of a fixed number, because other cases add
    // captures to the same organisation.
    EXPECT_EQ(list("/api/ta/strangers?from=2024-05-01T08:30:00Z&page_size=1")["total"], list("/api/ta/strangers")["total"])
        << "an unreadable bound is dropped";
    EXPECT_EQ(ids(list(window + "&device_id=" + n(device))), (std::vector<std::int64_t>{late}));
    // Device 0 means no device filter, so all three captures of the day remain.
    EXPECT_EQ(ids(list(window + "&device_id=0")).size(), 3u);
    // The channel is trimmed and looked up in both places: late has it only in extra_json, early
    // only in the column.
    EXPECT_EQ(ids(list(window + "&channel=%20cam-2%20")), (std::vector<std::int64_t>{late, early}));
    EXPECT_EQ(ids(list(window + "&review_status=visitor")), (std::vector<std::int64_t>{late}));
    // A status that is not one of the exact known words does not filter; case matters, so Pending
    // is ignored too.
    for (const char* none : {"all", "Pending", "%20"}) EXPECT_EQ(ids(list(window + "&review_status=" + none)).size(), 3u);
    EXPECT_EQ(ids(list(window + "&min_similarity=0.8")), (std::vector<std::int64_t>{early}));
    // Both score limits are inclusive. The column has single precision, where 0.7 reads back as
    // about 0.69999999, so comparing it with a double 0.7 would lose this row at the lower limit.
    EXPECT_EQ(ids(list(window + "&min_similarity=0.7&max_similarity=0.7")), (std::vector<std::int64_t>{late}));
    // NaN and inf parse as numbers, so they are not refused like "high", but neither sets a limit.
    EXPECT_EQ(ids(list(window + "&min_similarity=NaN&max_quality=inf")).size(), 3u);
    // Captures without a quality score drop out as soon as a quality limit is set.
    EXPECT_EQ(ids(list(window + "&max_quality=0.5")), (std::vector<std::int64_t>{early}));

    // Two days, so that outside can be found as well.
    const std::string all = "/api/ta/strangers?page_size=100&from=2024-05-01&to=2024-05-02";
    EXPECT_EQ(ids(list(all + "&keyword=50%25")), (std::vector<std::int64_t>{outside}));
    // Were the underscore not escaped, noted would match through axb too.
    EXPECT_EQ(ids(list(all + "&keyword=a_b")), (std::vector<std::int64_t>{outside}));
    EXPECT_EQ(ids(list(all + "&keyword=%E7%8E%8B")), (std::vector<std::int64_t>{noted})) << "the employee's name";
    EXPECT_EQ(ids(list(all + "&keyword=%E9%97%A8%E5%B2%97")), (std::vector<std::int64_t>{late})) << "the stored device name";
    // %5C is a backslash. Left unescaped in a LIKE pattern it would merely quote the s and search
    // for "ks".
    EXPECT_EQ(ids(list(all + "&keyword=k%5Cs")), (std::vector<std::int64_t>{noted})) << "a backslash matches itself";
}

TEST_F(StrangerList, ARowShowsItsDeviceChannelPictureAndReview) {
    const std::int64_t moment = at("2024-06-02", "07:05:09");
    auto device = id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type) VALUES (" +
                        n(kOrg) + ", 'hall', '大堂', 'visual_terminal') RETURNING id");
    auto unnamed = id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type) VALUES (" +
                         n(kOrg) + ", 'side', '', 'visual_terminal') RETURNING id");
    // Gives the row competing sources: a current and an older device name, a stored picture and an
    // outside address. The channel is only in extra_json, and the quality score is NaN.
    auto local = capture_at(kOrg, moment,
                            ", device_id, device_name, media_id, snapshot_url, extra_json, similarity, quality_score, "
                            "feature_type, legacy_oid, user_name_raw",
                            ", " + n(device) + ", '旧名', " + n(media(kOrg)) +
                                ", 'https://cdn.example.com/a.jpg', '{\"camera\": \"c9\"}', 0.95, 'NaN', 2, 'o1', '张'");
    // Each further capture is one second older, which fixes the index of every row below. The
    // spaces around the address must not hide that it points into the media store.
    auto linked = capture_at(kOrg, moment - 1, ", device_id, device_name, snapshot_url",
                             ", " + n(unnamed) + ", '侧门', " + q("  " + signed_link(77) + " "));
    auto external = capture_at(kOrg, moment - 2, ", snapshot_url", ", '  https://cdn.example.com/b.jpg '");
    // An address of blanks only counts as no picture; this capture also carries the review fields.
    auto none = capture_at(kOrg, moment - 3, ", snapshot_url, resolved_user_id, review_status, reviewed_by, reviewed_by_name, "
                                             "reviewed_at, backfilled_punch_id",
                           ", '   ', 210110, 'confirmed_employee', 210101, '管理员', to_timestamp(" + n(moment) + "), NULL");

    Json rows = list("/api/ta/strangers?from=2024-06-02&to=2024-06-02")["items"];
    ASSERT_EQ(rows.size(), 4u);
    const Json& r = rows[0];
    EXPECT_EQ(r["id"], local);
    // Pins the number of fields, so a field added to or dropped from the row shows up here.
    EXPECT_EQ(r.size(), 24u);
    EXPECT_EQ(r["device_id"], device);
    EXPECT_EQ(r["device_name"], "大堂");
    EXPECT_EQ(r["camera_channel"], "c9");
    EXPECT_EQ(r["captured_at"], "2024-06-02 07:05:09");
    EXPECT_EQ(r["captured_epoch"], moment);
    EXPECT_EQ(r["snapshot_mode"], "local") << "a stored picture wins over the outside address";
    EXPECT_EQ(r["snapshot_api_url"], "/api/ta/strangers/" + n(local) + "/snapshot");
    EXPECT_EQ(r["snapshot_url"], "https://cdn.example.com/a.jpg");
    // 0.95 stored in single precision and widened to double prints these digits. The text is
    // compared because a check against 0.95 itself would fail.
    EXPECT_EQ(r["similarity"].dump(), "0.949999988079071");
    // JSON has no NaN, so the score is given as null.
    EXPECT_TRUE(r["quality_score"].is_null());
    EXPECT_EQ(r["feature_type"], 2);
    EXPECT_EQ(r["review_status"], "pending");
    EXPECT_TRUE(r["resolved_user_id"].is_null());
    // A missing review time is an empty string, while the missing ids around it are null.
    EXPECT_EQ(r["reviewed_at"], "");
    EXPECT_TRUE(r["reviewed_by"].is_null());
    EXPECT_EQ(r["uid_raw"], "-1");
    EXPECT_EQ(r["legacy_oid"], "o1");
    EXPECT_EQ(r["user_name_raw"], "张");

    EXPECT_EQ(rows[1]["id"], linked);
    EXPECT_EQ(rows[1]["device_name"], "侧门") << "an unnamed device shows the stored name";
    EXPECT_EQ(rows[1]["snapshot_mode"], "local");
    EXPECT_EQ(rows[2]["id"], external);
    EXPECT_EQ(rows[2]["snapshot_mode"], "external");
    // An outside address is handed on trimmed, in place of a route of the server.
    EXPECT_EQ(rows[2]["snapshot_api_url"], "https://cdn.example.com/b.jpg");
    EXPECT_EQ(rows[3]["id"], none);
    EXPECT_EQ(rows[3]["snapshot_mode"], "none");
    EXPECT_EQ(rows[3]["snapshot_api_url"], "");
    EXPECT_EQ(rows[3]["resolved_user_id"], 210110);
    EXPECT_EQ(rows[3]["resolved_user_name"], "王五");
    EXPECT_EQ(rows[3]["resolved_user_num"], "E7");
    EXPECT_EQ(rows[3]["reviewed_by"], 210101);
    EXPECT_EQ(rows[3]["reviewed_by_name"], "管理员");
    EXPECT_EQ(rows[3]["reviewed_at"], "2024-06-02 07:05:09");
}

TEST_F(StrangerList, ReadersNeedTheAdministratorLevelOrADeviceOrSettingsRule) {
    for (const std::string& token : {equipment_, auditor_}) {
        EXPECT_EQ(get(token, "/api/ta/strangers").status, 200);
        EXPECT_EQ(get(token, "/api/ta/strangers/stats").status, 200);
        EXPECT_EQ(get(token, "/api/ta/strangers/retention").status, 200);
    }
    // The right is checked before the capture is looked up, so the picture route answers 403
    // whether or not capture 1 exists. Without a session the answer is 401.
    for (const char* target : {"/api/ta/strangers", "/api/ta/strangers/stats", "/api/ta/strangers/retention",
                               "/api/ta/strangers/1/snapshot"}) {
        auto r = get(plain_, target);
        EXPECT_EQ(r.status, 403) << target;
        EXPECT_EQ(error_of(r), "当前账号没有此权限") << target;
        EXPECT_EQ(server_->client().get(target).status, 401) << target;
    }
}

TEST_F(StrangerList, StatisticsCountTheLocalDaysSourcesAndQueue) {
    auto stats = [&](const std::string& token = stats_admin_) {
        auto r = get(token, "/api/ta/strangers/stats");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    };
    // Code b is inserted before code a, so 乙 coming first below shows that the devices are not
    // sorted by code.
    exec("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type) VALUES (" + n(kStatsOrg) +
         ", 'b', '乙', 'hikvision'), (" + n(kStatsOrg) + ", 'a', '甲', 'visual_terminal')");
    Json empty = stats();
    EXPECT_EQ(empty["total_count"], 0);
    EXPECT_EQ(empty["device_count"], 0);
    // The trend has seven entries even without captures, oldest first: index 0 is six days ago and
    // index 6 is today.
    ASSERT_EQ(empty["trend_7d"].size(), 7u);
    EXPECT_EQ(empty["trend_7d"][6]["date"], days_ago(0));
    EXPECT_EQ(empty["trend_7d"][0]["date"], days_ago(6));
    EXPECT_EQ(empty["trend_7d"][3]["count"], 0);
    EXPECT_TRUE(empty["channels"].empty());
    ASSERT_EQ(empty["devices"].size(), 2u);
    EXPECT_EQ(empty["devices"][0]["name"], "乙");
    EXPECT_EQ(empty["devices"][0]["device_type"], "hikvision");
    EXPECT_EQ(empty["retention_days"], 180);

    auto device = id_of("SELECT id FROM attendance_native.devices WHERE org_num = " + n(kStatsOrg) + " AND device_code = 'a'");
    // Local midnight, the edge the day counters depend on: this second counts as today and the one
    // before it as yesterday.
    const std::int64_t today = at(days_ago(0), "00:00");
    capture_at(kStatsOrg, today, ", device_id", ", " + n(device));
    // The stored name is the device's id as text, the same source as the capture above; the padded
    // channel must merge with the plain cam-1 below.
    capture_at(kStatsOrg, today - 1, ", device_name, camera_channel", ", " + q(n(device)) + ", ' cam-1 '");
    capture_at(kStatsOrg, today - 86400, ", extra_json, review_status", ", '{\"camera\": \"cam-1\"}', 'visitor'");
    capture_at(kStatsOrg, today - 6 * 86400);
    // Seven days back is just outside the trend but inside the total: the trend adds up to 4, the
    // total is 5. Its blank camera name must not become a channel.
    capture_at(kStatsOrg, today - 7 * 86400, ", extra_json", ", '{\"camera\": \"   \"}'");
    // Only the first row may count: the second is resolved and the third belongs to another
    // organisation.
    exec("INSERT INTO attendance_native.legacy_identify_review_queue (org_num, reason, status) VALUES (" + n(kStatsOrg) +
         ", 'unmapped_employee', 'pending'), (" + n(kStatsOrg) + ", 'unmapped_employee', 'resolved'), (" + n(kOtherOrg) +
         ", 'unmapped_employee', 'pending')");
    exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (" + n(kStatsOrg) +
         ", 'ta_stranger_retention_days', '30')");

    Json s = stats();
    EXPECT_EQ(s["total_count"], 5);
    EXPECT_EQ(s["today_count"], 1);
    EXPECT_EQ(s["yesterday_count"], 2) << "23:59:59 yesterday and 00:00:00 yesterday";
    // All but the visitor; a capture stored without a status is pending.
    EXPECT_EQ(s["pending_count"], 4);
    EXPECT_EQ(s["device_count"], 1) << "the device id and a stored name of the same text are one source";
    EXPECT_EQ(s["review_queue_pending"], 1);
    EXPECT_EQ(s["retention_days"], 30);
    EXPECT_EQ(s["channels"], Json::array({"cam-1"}));
    EXPECT_EQ(s["trend_7d"][6]["count"], 1);
    EXPECT_EQ(s["trend_7d"][5]["count"], 2);
    EXPECT_EQ(s["trend_7d"][0]["count"], 1);
    // The other organisation has a queue row by now, but that is not a capture.
    EXPECT_EQ(stats(other_admin_)["total_count"], 0);
}

TEST_F(StrangerList, APictureIsStreamedFromTheMediaStore) {
    auto picture = media(kOrg, "/9j/4AA=", "image/png");
    // The two references name different pictures, so the bytes checked below prove that media_id
    // goes before the link.
    auto by_id = capture(kOrg, ", media_id, snapshot_url", ", " + n(picture) + ", " + q(signed_link(media(kOrg, "eA=="))));
    // The media path is recognised behind a host as well, not only at the start of the address.
    auto by_link = capture(kOrg, ", snapshot_url", ", " + q("https://h/x" + signed_link(picture)));
    auto broken = capture(kOrg, ", media_id", ", " + n(media(kOrg, "not base64")));
    // The stored type has a line break, and in a response the text after it would become a header
    // of its own. The route is expected to fall back to image/jpeg.
    auto odd_type = capture(kOrg, ", media_id", ", " + n(media(kOrg, "aGk=", "image/png\r\nx: y")));
    auto script = capture(kOrg, ", media_id", ", " + n(media(kOrg, "aGk=", "text/html")));
    auto outside = capture(kOrg, ", snapshot_url", ", 'https://cdn.example.com/c.jpg'");
    auto foreign = capture(kOtherOrg, ", media_id", ", " + n(media(kOtherOrg)));

    for (auto id : {by_id, by_link}) {
        auto r = get(admin_, "/api/ta/strangers/" + n(id) + "/snapshot");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("content-type"), "image/png");
        EXPECT_EQ(r.header("cache-control"), "private, max-age=3600");
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
        // The length is given because the data ends in a zero byte, at which a plain C string
        // would stop.
        EXPECT_EQ(r.body, std::string("\xff\xd8\xff\xe0\x00", 5));
    }
    EXPECT_EQ(get(admin_, "/api/ta/strangers/" + n(odd_type) + "/snapshot").header("content-type"), "image/jpeg");
    auto download = get(admin_, "/api/ta/strangers/" + n(script) + "/snapshot");
    EXPECT_EQ(download.header("content-type"), "application/octet-stream") << "stored text is never rendered";
    EXPECT_NE(download.header("content-disposition").find("attachment"), std::string::npos);

    struct Case {
        std::string target;
        int status;
        std::string error;
    };
    // A capture of another organisation gets the same answer as one that does not exist, so the
    // reply does not tell them apart. Undecodable data is reported like a missing file.
    const Case cases[] = {
        {"/api/ta/strangers/" + n(foreign) + "/snapshot", 404, "陌生人抓拍记录不存在"},
        {"/api/ta/strangers/999999999/snapshot", 404, "陌生人抓拍记录不存在"},
        {"/api/ta/strangers/" + n(outside) + "/snapshot", 404, "该记录无本地持久化的抓拍图片"},
        {"/api/ta/strangers/" + n(broken) + "/snapshot", 404, "抓拍图片文件不存在或已清理"},
    };
    for (const Case& c : cases) {
        auto r = get(admin_, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(error_of(r), c.error) << c.target;
    }
    // An id that is no number fails before any lookup, hence 400 and not 404.
    EXPECT_EQ(get(admin_, "/api/ta/strangers/abc/snapshot").status, 400);
}

TEST(SnapshotAddress, LegacyPicturesGoThroughThePunchRoute) {
    // 42 is the punch id, which goes into the route; the id inside the media address is not used
    // there.
    EXPECT_EQ(normalize_snapshot_url(42, "  /apikey.php/media/file/9/abc?sig=1"), "/api/ta/punches/42/snapshot");
    EXPECT_EQ(normalize_snapshot_url(42, "/uploads/a.jpg"), "/uploads/a.jpg");
    // Here an outside address is dropped, whereas the stranger list passes it on as external.
    EXPECT_EQ(normalize_snapshot_url(42, "https://cdn.example.com/a.jpg"), "");
    EXPECT_EQ(normalize_snapshot_url(42, " \t "), "");
    // Media id 0 names no legacy picture, so the address is treated like any path on this server:
    // trimmed and kept.
    EXPECT_EQ(normalize_snapshot_url(42, " /apikey.php/media/file/0/abc"), "/apikey.php/media/file/0/abc");
    // A negative id is no picture either, and without a leading slash the rest is not a path on
    // this server, so nothing remains.
    EXPECT_EQ(normalize_snapshot_url(42, "x/apikey.php/media/file/-3/abc"), "");
}

}  // namespace
}  // namespace tessaro::ta
