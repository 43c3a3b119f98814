// Deleting stranger captures and expiring them: the captures go, and each of their pictures goes with
// them once no capture, punch or review-queue row links to it in any form of link; the retention
// setting, its routes, the purge in batches and the retention sweep's step.
#include <gtest/gtest.h>

#include "core/retention/retention.hpp"
#include "support/stderr_capture.hpp"
#include "ta_punches/strangers/capture_media.hpp"
#include "ta_punches/strangers/stranger_fixture.hpp"
#include "ta_punches/strangers/stranger_retention.hpp"

namespace tessaro::ta {
namespace {

using testing::n;
using testing::q;

// Checks how stranger captures are deleted, one by one, in a batch or by age, and when the
// pictures they link to go with them. The tests write captures, pictures and links into the
// database, delete through the routes or by calling the purge and the sweep step directly, and
// then compare the reported counts with the rows left and the audit. The suite shares one
// database, so the retention, purge and sweep tests use organisation numbers of their own, apart
// from the deletion tests.
constexpr int kOrg = 2121;
constexpr int kOtherOrg = 2122;
constexpr int kRetentionOrg = 2123;
constexpr int kEmployee = 212110;

class StrangerDeletion : public testing::StrangerRoutes {
protected:
    // The logins cover both sides of each permission: devices_ may delete captures and equipment_
    // may not, while retention_reader_ may read the retention setting but neither change it nor
    // run the purge.
    static void SetUpTestSuite() {
        admin_ = login({.org_num = kOrg, .id = 212101}, 2);
        equipment_ = login({.org_num = kOrg, .id = 212102}, 0, "22");
        devices_ = login({.org_num = kOrg, .id = 212103}, 0, "557");
        retention_admin_ = login({.org_num = kRetentionOrg, .id = 212301}, 2);
        retention_reader_ = login({.org_num = kRetentionOrg, .id = 212302}, 0, "33", "", true);
        employee({.org_num = kOrg, .id = kEmployee});
        employee({.org_num = kOtherOrg, .id = 212210});
        start_server();
    }

    // Checks the status and returns the body, so a refusal can be tested for its message. The
    // default token is evaluated at each call and so is the one SetUpTestSuite stored.
    static Json delete_one(std::int64_t id, int status = 200, const std::string& token = admin_) {
        auto r = del(token, "/api/ta/strangers/" + n(id));
        EXPECT_EQ(r.status, status) << r.body;
        return r.json();
    }
    static Json delete_many(const Json& ids, int status = 200, const std::string& token = admin_) {
        auto r = post(token, "/api/ta/strangers/batch-delete", {{"ids", ids}});
        EXPECT_EQ(r.status, status) << r.body;
        return r.json();
    }
    static Json outcome(std::int64_t deleted, std::int64_t media) {
        return Json{{"ok", true}, {"deleted", deleted}, {"deleted_media", media}};
    }
    // The last two arguments are spliced into the column list and the value list of the insert,
    // hence their leading commas. The captures below are extended in the same way.
    static void punch_linking(int org, int user, const std::string& link) {
        stored_punch(org, user, "2024-01-02", 1704153600, "in", ", snapshot_url", ", " + q(link));
    }
    // resource is not a row id here: it is the number of captures removed or, for a changed
    // setting, the number of days. A batch that deletes three captures is found with resource 3.
    static int audits(int org, const std::string& action, std::int64_t resource) {
        return std::stoi(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(org) + " AND action = " +
                                q(action) + " AND resource_id = " + n(resource)));
    }
    static inline std::string admin_, equipment_, devices_, retention_admin_, retention_reader_;
};

TEST_F(StrangerDeletion, ASharedPictureGoesWithTheLastCaptureThatLinksToIt) {
    auto m = media(kOrg);
    auto a = capture(kOrg, ", media_id", ", " + n(m));
    auto b = capture(kOrg, ", snapshot_url", ", " + q(signed_link(m)));
    // The picture stays because b still links to it, though by a signed link and not by media_id.
    // Deleting b then removes the last link and the picture.
    EXPECT_EQ(delete_one(a), outcome(1, 0));
    EXPECT_TRUE(media_exists(m));
    EXPECT_EQ(delete_one(b, 200, devices_), outcome(1, 1));
    EXPECT_FALSE(media_exists(m));
    EXPECT_EQ(audits(kOrg, "ta.stranger.delete", 1), 2);

    auto shared = media(kOrg);
    auto c = capture(kOrg, ", media_id", ", " + n(shared));
    auto d = capture(kOrg, ", media_id", ", " + n(shared));
    auto outside = capture(kOrg, ", snapshot_url", ", 'https://cdn.example.com/a.jpg'");
    // The repeated c counts once and -1 is dropped, which leaves three captures. The picture c and
    // d share is counted once, and the outside link has no stored picture, so deleted_media is 1.
    EXPECT_EQ(delete_many({c, d, outside, c, -1}), outcome(3, 1));
    EXPECT_FALSE(media_exists(shared));
    EXPECT_EQ(audits(kOrg, "ta.stranger.delete", 3), 1);
}

TEST_F(StrangerDeletion, EveryFormOfLinkKeepsThePicture) {
    // The signed link, and the bare links with a query or nothing after the id.
    const std::vector<std::string> forms = {"/apikey.php/media/file/{}/abcdef012345?org=1&exp=2&sig=3",
                                            "https://host:3281/apikey.php/media/file/{}", "/apikey.php/media/file/{}?sig=x",
                                            "/apikey.php/media/file/+{}/a"};
    auto with_id = [](std::string form, std::int64_t id) { return form.replace(form.find("{}"), 2, n(id)); };
    for (const auto& form : forms) {
        // Three pictures for each form, each kept by a link from a different table: a punch, a
        // review-queue row and a capture that is not deleted. The three deleted captures therefore
        // take no picture with them.
        auto by_punch = media(kOrg);
        auto by_queue = media(kOrg);
        auto by_capture = media(kOrg);
        std::vector<std::int64_t> deleted = {capture(kOrg, ", media_id", ", " + n(by_punch)),
                                             capture(kOrg, ", snapshot_url", ", " + q(with_id(form, by_queue))),
                                             capture(kOrg, ", media_id", ", " + n(by_capture))};
        // The text before the link shows that it is found inside a longer value, not only at its
        // start.
        punch_linking(kOrg, kEmployee, "x " + with_id(form, by_punch));
        exec("INSERT INTO attendance_native.legacy_identify_review_queue (org_num, reason, snapshot_url) VALUES (" + n(kOrg) +
             ", 'unmapped_employee', " + q(with_id(form, by_queue)) + ")");
        capture(kOrg, ", snapshot_url", ", " + q(with_id(form, by_capture)));
        EXPECT_EQ(delete_many(deleted), outcome(3, 0)) << form;
        for (auto m : {by_punch, by_queue, by_capture}) EXPECT_TRUE(media_exists(m)) << form << " " << m;
    }
}

TEST_F(StrangerDeletion, OnlyLinksOfTheSamePictureAndOrganisationCount) {
    auto twelve = media(kOrg);
    // A picture whose id begins with the other's: the longer id's link must not keep the shorter one.
    exec("INSERT INTO attendance_native.legacy_media (id, org_num, data_base64) OVERRIDING SYSTEM VALUE VALUES (" +
         n(twelve) + "0, " + n(kOrg) + ", 'aGk=')");
    punch_linking(kOrg, kEmployee, "/apikey.php/media/file/" + n(twelve) + "0/abc");
    // This punch and the capture below point at the right id but belong to another organisation,
    // so they must not keep the picture. Deleting c therefore reports one picture removed.
    punch_linking(kOtherOrg, 212210, signed_link(twelve));
    exec("INSERT INTO attendance_native.stranger_captures (org_num, media_id) VALUES (" + n(kOtherOrg) + ", " + n(twelve) + ")");
    auto c = capture(kOrg, ", snapshot_url", ", " + q("/apikey.php/media/file/" + n(twelve)));
    EXPECT_EQ(delete_one(c), outcome(1, 1));
    EXPECT_FALSE(media_exists(twelve));
    EXPECT_TRUE(media_exists(std::stoll(n(twelve) + "0")));

    auto foreign_picture = media(kOtherOrg);
    auto mine = capture(kOrg, ", snapshot_url", ", " + q(signed_link(foreign_picture)));
    EXPECT_EQ(delete_one(mine), outcome(1, 0)) << "another organisation's picture is never deleted";
    EXPECT_TRUE(media_exists(foreign_picture));
}

TEST_F(StrangerDeletion, RefusesWhatItCannotDelete) {
    auto foreign = capture(kOtherOrg);
    // The batch route skips another organisation's capture and answers 200 with zeros, while the
    // single route answers 404 for the same id.
    EXPECT_EQ(delete_many({foreign}), outcome(0, 0));
    EXPECT_EQ(audits(kOrg, "ta.stranger.delete", 0), 0) << "nothing deleted, no audit row";
    EXPECT_EQ(error_of(del(admin_, "/api/ta/strangers/0")), "陌生人抓拍记录不存在");
    EXPECT_EQ(delete_one(foreign, 404)["error"], "陌生人抓拍记录不存在");
    // Ids that are not positive are dropped first, so this list counts as empty and gets the same
    // message as an empty array.
    EXPECT_EQ(delete_many({0, -4}, 400)["error"], "请至少选择一条要删除的记录");
    EXPECT_EQ(delete_many(Json::array(), 400)["error"], "请至少选择一条要删除的记录");
    EXPECT_EQ(post(admin_, "/api/ta/strangers/batch-delete", {{"ids", "1"}}).status, 422);

    auto mine = capture(kOrg);
    EXPECT_EQ(delete_one(mine, 403, equipment_)["error"], "当前账号没有此权限");
    EXPECT_EQ(delete_many({mine}, 403, equipment_)["error"], "当前账号没有此权限");
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.stranger_captures WHERE id = " + n(mine)), "1");

    std::vector<std::int64_t> many = captures(kOrg, 205);
    // A batch is cut at 200 ids instead of being refused. Of 205 captures the first 200 go, and
    // the five from many[200] on remain.
    EXPECT_EQ(delete_many(many)["deleted"], 200);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.stranger_captures WHERE id >= " + n(many[200])), "5");
}

TEST_F(StrangerDeletion, TheRetentionSettingReadsWithinItsLimits) {
    struct Case {
        std::optional<std::string> stored;
        int days;
    };
    // Blanks around the number and a plus sign are accepted. Text that is no whole number, or one
    // as large as 99999999999, gives the default of 180, while a readable number out of range
    // moves to the nearer limit: -5 becomes 7 and 5000 becomes 3650.
    const Case cases[] = {{" 30 ", 30}, {"30\n", 180}, {"30 days", 180}, {"", 180}, {"+", 180}, {"99999999999", 180},
                          {"-5", 7},    {"3", 7},      {"5000", 3650},   {"+45", 45}, {std::nullopt, 180}};
    // Each case gets an organisation of its own, from 2131 on, so the stored settings do not meet.
    int org = 2130;
    for (const Case& c : cases) {
        ++org;
        exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (" + n(org) +
             ", 'ta_stranger_retention_days', " + (c.stored ? q(*c.stored) : std::string("NULL")) + ")");
        auto days = strangers::load_stranger_retention_days(pool(), org);
        ASSERT_TRUE(days);
        EXPECT_EQ(*days, c.days) << (c.stored ? *c.stored : "NULL");
    }
    EXPECT_EQ(*strangers::load_stranger_retention_days(pool(), 2199), 180);
}

TEST_F(StrangerDeletion, TheRetentionRoutesShowChangeAndRunThePurge) {
    auto get_retention = [&](const std::string& token) { return get(token, "/api/ta/strangers/retention"); };
    auto r = get_retention(retention_reader_);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"retention_days", 180}, {"default_days", 180}, {"min_days", 7}, {"max_days", 3650},
                              {"expired_count", 0}}));

    auto put = [&](const Json& body, const std::string& token = retention_admin_) {
        return send(token, "PUT", "/api/ta/strangers/retention", body);
    };
    auto low = put({{"retention_days", 1}});
    ASSERT_EQ(low.status, 200) << low.body;
    EXPECT_EQ(low.json(), (Json{{"ok", true}, {"retention_days", 7}}));
    const std::string setting = "FROM vorn_common.think_config WHERE org_num = " + n(kRetentionOrg) +
                                " AND name = 'ta_stranger_retention_days'";
    EXPECT_EQ(scalar("SELECT value " + setting), "7");
    // The oid is remembered to show that the next change updates this row and keeps its oid.
    const std::string oid = scalar("SELECT oid " + setting);
    EXPECT_EQ(oid.size(), 32u);
    EXPECT_EQ(put({{"retention_days", 10000}}).json()["retention_days"], 3650);
    EXPECT_EQ(scalar("SELECT value || '|' || oid || '|' || (last_time > 0) " + setting), "3650|" + oid + "|true");
    EXPECT_EQ(audits(kRetentionOrg, "ta.stranger.retention", 7), 1);
    EXPECT_EQ(audits(kRetentionOrg, "ta.stranger.retention", 3650), 1);
    EXPECT_EQ(put({{"retention_days", "30"}}).status, 422);
    // 4294967296 is 2^32, one more than 32 bits can hold. It must be refused, not cut down to 0
    // and then raised to 7.
    EXPECT_EQ(put({{"retention_days", 4294967296LL}}).status, 422);
    EXPECT_EQ(put({{"retention_days", 30}}, retention_reader_).status, 403);
    EXPECT_EQ(put({{"retention_days", 30}}).json()["retention_days"], 30);

    auto kept_picture = media(kRetentionOrg);
    auto gone_picture = media(kRetentionOrg);
    const std::string old = "now() - interval '30 days 1 second'";
    // With 30 days set, this capture is a minute short of expiring and the next is new; the last
    // two are a second past it. So two expire, and only gone_picture goes, as the new capture
    // still links to kept_picture.
    capture(kRetentionOrg, ", captured_at", ", now() - interval '30 days' + interval '1 minute'");
    capture(kRetentionOrg, ", captured_at, media_id", ", now(), " + n(kept_picture));
    capture(kRetentionOrg, ", captured_at, media_id", ", " + old + ", " + n(kept_picture));
    capture(kRetentionOrg, ", captured_at, snapshot_url", ", " + old + ", " + q(signed_link(gone_picture)));
    EXPECT_EQ(get_retention(retention_admin_).json()["expired_count"], 2);

    auto sweep = [&](const std::string& token = retention_admin_) {
        return post(token, "/api/ta/strangers/retention/sweep", Json::object());
    };
    EXPECT_EQ(sweep(retention_reader_).status, 403);
    auto swept = sweep();
    ASSERT_EQ(swept.status, 200) << swept.body;
    EXPECT_EQ(swept.json(), (Json{{"ok", true}, {"retention_days", 30}, {"deleted_captures", 2}, {"deleted_media", 1}}));
    EXPECT_TRUE(media_exists(kept_picture)) << "a capture that has not expired still links to it";
    EXPECT_FALSE(media_exists(gone_picture));
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.stranger_captures WHERE org_num = " + n(kRetentionOrg)), "2");
    EXPECT_EQ(sweep().json(), (Json{{"ok", true}, {"retention_days", 30}, {"deleted_captures", 0}, {"deleted_media", 0}}));
    EXPECT_EQ(audits(kRetentionOrg, "ta.stranger.retention", 2), 1);
    // A purge that finds nothing still writes an audit row, with resource 0, unlike a batch delete
    // that removes nothing.
    EXPECT_EQ(audits(kRetentionOrg, "ta.stranger.retention", 0), 1);
}

TEST_F(StrangerDeletion, ThePurgeDeletesInBatchesAndKeepsPicturesLinkedAcrossThem) {
    constexpr int org = 2190;
    exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (" + n(org) + ", 'ta_stranger_retention_days', '10')");
    auto shared = media(org);
    std::vector<std::int64_t> pictures;
    // Ten captures aged 20 to 29 days, each with its own picture. With the two that share one, 12
    // captures and 11 pictures expire, in four batches of three; the capture of 5 days stays.
    for (int i = 0; i < 10; ++i) {
        pictures.push_back(media(org));
        capture(org, ", captured_at, media_id", ", now() - interval '" + n(20 + i) + " days', " + n(pictures.back()));
    }
    // The oldest and the newest expired capture share a picture: they fall into different batches.
    capture(org, ", captured_at, media_id", ", now() - interval '40 days', " + n(shared));
    capture(org, ", captured_at, media_id", ", now() - interval '11 days', " + n(shared));
    capture(org, ", captured_at", ", now() - interval '5 days'");

    auto purged = strangers::purge_expired_strangers(pool(), org, 10, 3);
    ASSERT_TRUE(purged) << purged.error().message;
    EXPECT_EQ(purged->captures, 12);
    EXPECT_EQ(purged->media, 11);
    EXPECT_FALSE(media_exists(shared));
    for (auto p : pictures) EXPECT_FALSE(media_exists(p));
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.stranger_captures WHERE org_num = " + n(org)), "1");

    // A period of 1 day would take the remaining capture, which is 5 days old; raised to 7 days,
    // it does not.
    auto again = strangers::purge_expired_strangers(pool(), org, 1, 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->captures, 0) << "the period is held within 7..3650 days";
}

TEST_F(StrangerDeletion, TheRetentionSweepExpiresEveryOrganisationByItsOwnSetting) {
    // The settings come out as 10 days for 2171, the default of 180 for 2172, whose text is no
    // number, and 7 for 2174, raised from 3. Each organisation has one capture a day past its
    // limit and one a day short of it.
    exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (2171, 'ta_stranger_retention_days', ' 10 '), "
         "(2172, 'ta_stranger_retention_days', 'soon'), (2174, 'ta_stranger_retention_days', '3')");
    exec("INSERT INTO attendance_native.stranger_captures (org_num, captured_at) VALUES "
         "(2171, now() - interval '11 days'), (2171, now() - interval '9 days'), "
         "(2172, now() - interval '181 days'), (2172, now() - interval '179 days'), "
         "(2174, now() - interval '8 days'), (2174, now() - interval '6 days'), "
         "(0, now() - interval '4000 days'), (-5, now() - interval '4000 days')");
    const std::vector<retention::SweepStep> steps{strangers::expire_stranger_captures};
    {
        // The step reports its failures on stderr, so the captured text is checked as well as the
        // result of the sweep.
        tessaro::testing::StderrCapture err;
        ASSERT_TRUE(retention::run_retention_sweep(pool(), 180, steps));
        EXPECT_EQ(err.text().find("stranger retention"), std::string::npos) << err.text();
    }
    // One capture is left for each organisation, and the flag tells which: 9 days for 2171, 179
    // for 2172 and 6 for 2174. Those of 0 and -5 stay despite their age, since the sweep passes
    // over numbers that are not positive.
    EXPECT_EQ(scalar("SELECT string_agg(org_num::text || ':' || (now() - captured_at < interval '10 days'), ',' ORDER BY org_num) "
                     "FROM attendance_native.stranger_captures WHERE org_num IN (-5, 0, 2171, 2172, 2174)"),
              "-5:false,0:false,2171:true,2172:false,2174:true");
}

TEST_F(StrangerDeletion, TheSweepStepWritesItsFailuresAndGoesOn) {
    auto picture = media(2181);
    exec("INSERT INTO attendance_native.stranger_captures (org_num, captured_at, media_id) VALUES "
         "(2181, now() - interval '400 days', " + n(picture) + "), (2182, now() - interval '400 days', NULL)");
    // The reference test of a picture reads the punches; without them the purge of 2181 fails, while
    // 2182, which has no picture to test, is purged.
    exec("ALTER TABLE attendance_native.punches RENAME TO punches_away");
    std::string lines;
    {
        tessaro::testing::StderrCapture err;
        strangers::expire_stranger_captures(pool());
        lines = err.text();
    }
    // The table gets its name back before the checks, because the whole suite shares this
    // database.
    exec("ALTER TABLE attendance_native.punches_away RENAME TO punches");
    EXPECT_NE(lines.find("[tessaro] stranger retention sweep failed for org=2181: "), std::string::npos) << lines;
    EXPECT_EQ(scalar("SELECT string_agg(org_num::text, ',') FROM attendance_native.stranger_captures WHERE org_num IN (2181, 2182)"),
              "2181") << "a failed batch leaves its captures";

    // Without this table the step cannot even list the organisations. It has to write that failure
    // and return, not throw.
    exec("ALTER TABLE attendance_native.stranger_captures RENAME TO strangers_away");
    {
        tessaro::testing::StderrCapture err;
        strangers::expire_stranger_captures(pool());
        lines = err.text();
    }
    exec("ALTER TABLE attendance_native.strangers_away RENAME TO stranger_captures");
    EXPECT_NE(lines.find("[tessaro] stranger retention org scan failed: "), std::string::npos) << lines;
}

}  // namespace
}  // namespace tessaro::ta
