// The inbox routes through the real server: lists with their filters and pages, the booking each
// notification is about, unread counts, and marking read, where another user's or another
// organisation's notification is never touched.
#include <gtest/gtest.h>

#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Calls the inbox routes as different users and compares the answers with notifications inserted
// straight into the table. Accounts and roles are made once for the suite, while each test starts
// with both organisations' inboxes empty and fills them through notify. The ids that notify
// returns are what the lists are checked against. unread_of reads the table itself, so a change to
// a row that the caller cannot see is noticed too.
constexpr int kOrg = 9401, kOtherOrg = 9402;

class Inbox : public DatabaseTest {
protected:
    void SetUp() override {
        // The accounts outlive a test, so rows left from the one before would enter the next
        // test's lists and unread counts. The two numbers are kOrg and kOtherOrg written out and
        // have to change with them.
        exec("DELETE FROM ruvodev_native.notifications WHERE org IN (9401, 9402)");
    }
    // Runs once, before the first SetUp. Three accounts share kOrg, so a test can tell a
    // colleague's rows from those of another organisation; only reader_ has a read-only role.
    static void SetUpTestSuite() {
        int role = insert_role(db(), {.org_num = kOrg, .title = "员工", .rules = "1", .scope = 0});
        int other_role = insert_role(db(), {.org_num = kOtherOrg, .title = "员工", .rules = "1", .scope = 0});
        int readonly = insert_role(db(), {.org_num = kOrg, .title = "只读", .rules = "1", .scope = 0, .readonly = true});
        me_ = insert_account(db(), {.org_num = kOrg, .username = "me", .role_id = role});
        colleague_ = insert_account(db(), {.org_num = kOrg, .username = "colleague", .role_id = role});
        stranger_ = insert_account(db(), {.org_num = kOtherOrg, .username = "stranger", .role_id = other_role});
        reader_ = insert_account(db(), {.org_num = kOrg, .username = "reader", .role_id = readonly});
    }
    static Console console_of(int user) { return Console(shared_server().client(), insert_session(db(), user)); }
    // The extra columns and values are put straight after the fixed ones, so both must begin with
    // a comma and match in number: ", decision_id" goes with ", 77". The tests count on a later
    // call getting a higher id, since the lists run from the newest down.
    static std::int64_t notify(int org, int recipient, const std::string& title, const std::string& extra_columns = "",
                               const std::string& extra_values = "") {
        return id_of("INSERT INTO ruvodev_native.notifications (org, recipient, title, body" + extra_columns +
                     ") VALUES (" + std::to_string(org) + ", " + std::to_string(recipient) + ", " + sql_text(title) +
                     ", 'b'" + extra_values + ") RETURNING id");
    }
    static std::vector<std::string> ids_of(const json& list) {
        std::vector<std::string> out;
        // The ids are sent as texts. A number here would make the conversion to std::string throw,
        // so this also checks their type.
        for (const auto& row : list["rows"]) out.push_back(row["id"]);
        return out;
    }
    static std::string unread_of(int user) {
        return scalar("SELECT count(*) FROM ruvodev_native.notifications WHERE recipient = " + std::to_string(user) +
                      " AND read_at IS NULL");
    }
    static inline int me_ = 0, colleague_ = 0, stranger_ = 0, reader_ = 0;
};

TEST_F(Inbox, AnEmptyInbox) {
    Console me = console_of(me_);
    auto list = me.get("/api/notifications");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.body, R"({"next":null,"rows":[],"unread":0})");
    EXPECT_EQ(list.header("Cache-Control"), "no-store");
    auto count = me.get("/api/notifications/unread");
    EXPECT_EQ(count.body, R"({"unread":0})");
    EXPECT_EQ(count.header("Cache-Control"), "no-store");
    EXPECT_EQ(me.send("POST", "/api/notifications/read", {{"scope", "All"}}).body, R"({"unread":0})");
    EXPECT_EQ(shared_server().client().get("/api/notifications").body, error_body("请重新登录"));
}

TEST_F(Inbox, ListsFilterByCategoryAndUnreadAndCountTheWholeInbox) {
    // The four rows differ in what makes them an action: this one is none, the next is one by its
    // title, the third by its decision_id although its title is ordinary, and the last is an
    // action already read. Three are therefore unread.
    std::string plain = std::to_string(notify(kOrg, me_, "会议提醒"));
    std::string review = std::to_string(notify(kOrg, me_, "请审核预约"));
    std::string decided = std::to_string(notify(kOrg, me_, "普通标题", ", decision_id", ", 77"));
    std::string read = std::to_string(notify(kOrg, me_, "督办事项", ", read_at", ", now()"));
    // This row and the next must stay out of each list below and out of the count of 3.
    notify(kOrg, colleague_, "同事的待办");
    notify(kOtherOrg, stranger_, "别的组织");
    Console me = console_of(me_);

    struct Case {
        const char* story;
        std::string query;
        std::vector<std::string> ids;
    };
    // The category is compared exactly once its blanks are cut: " action " filters, while "Action"
    // is not recognised and filters nothing. The cursor leaves out its own row, so before the
    // review's id only the plain one remains. "%2B" is an encoded plus sign, which a cursor may
    // carry.
    std::vector<Case> cases = {
        {"everything, newest first", "", {read, decided, review, plain}},
        {"action rows", "?category=action", {read, decided, review}},
        {"action with blanks around it", "?category=%20action%20", {read, decided, review}},
        {"the other category", "?category=ruvodev", {plain}},
        {"another word lists every category", "?category=Action", {read, decided, review, plain}},
        {"unread only", "?unread_only=true", {decided, review, plain}},
        {"unread actions", "?unread_only=true&category=action", {decided, review}},
        {"below a cursor", "?before=" + review, {plain}},
        {"below the first id", "?before=1", {}},
        {"below zero", "?before=0", {}},
        {"below a negative number", "?before=-5", {}},
        {"a signed cursor", "?before=%2B" + decided, {review, plain}},
    };
    for (const auto& c : cases) {
        auto r = me.get("/api/notifications" + c.query);
        ASSERT_EQ(r.status, 200) << c.story << ": " << r.body;
        json list = r.json();
        EXPECT_EQ(ids_of(list), c.ids) << c.story;
        EXPECT_EQ(list["unread"], 3) << c.story << ": the count covers the whole inbox";
        EXPECT_EQ(list["next"], nullptr) << c.story;
    }
    // Newest first: index 0 is the read row, 1 the decision, 2 the review and 3 the plain one.
    json first = me.get("/api/notifications").json()["rows"];
    EXPECT_EQ(first[0]["category"], "action");
    EXPECT_EQ(first[0]["read"], true);
    EXPECT_EQ(first[1]["decision"], true);
    EXPECT_EQ(first[1]["category"], "action") << "a decision is an action whatever its title";
    EXPECT_EQ(first[3]["category"], "ruvodev");
    EXPECT_EQ(first[3]["booking_id"], nullptr);
    EXPECT_EQ(first[3]["venue"], nullptr);
    EXPECT_TRUE(first[3]["time"].is_number_integer());
    EXPECT_EQ(me.get("/api/notifications/unread").body, R"({"unread":3})");

    // A cursor that is no number, a flag other than a boolean word and a parameter given twice are
    // refused, unlike an unknown category, which is let through.
    for (const char* bad : {"?before=abc", "?unread_only=yes", "?before=1&before=2"}) {
        auto r = me.get(std::string("/api/notifications") + bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string")) << bad << ": " << r.body;
    }
}

TEST_F(Inbox, PagesOfTwentyWithACursor) {
    std::vector<std::string> ids;
    // Each id is put at the front, so the vector has the order of the list. 45 rows make pages of
    // 20, 20 and 5.
    for (int i = 0; i < 45; ++i) ids.insert(ids.begin(), std::to_string(notify(kOrg, me_, "提醒 " + std::to_string(i))));
    Console me = console_of(me_);
    json page = me.get("/api/notifications").json();
    EXPECT_EQ(ids_of(page), std::vector<std::string>(ids.begin(), ids.begin() + 20));
    // The cursor is the id of the last row shown. Since "before" leaves that row out, the next
    // page starts at ids[20] with no gap and no repeat.
    EXPECT_EQ(page["next"], ids[19]);
    page = me.get("/api/notifications?before=" + page["next"].get<std::string>()).json();
    EXPECT_EQ(ids_of(page), std::vector<std::string>(ids.begin() + 20, ids.begin() + 40));
    EXPECT_EQ(page["next"], ids[39]);
    page = me.get("/api/notifications?before=" + page["next"].get<std::string>()).json();
    EXPECT_EQ(ids_of(page), std::vector<std::string>(ids.begin() + 40, ids.end()));
    EXPECT_EQ(page["next"], nullptr);

    // Leaves ids[0] to ids[19], exactly one full page. A full page alone must not produce a
    // cursor, or the reader would be led to an empty one.
    exec("DELETE FROM ruvodev_native.notifications WHERE id < " + ids[19]);
    page = me.get("/api/notifications").json();
    EXPECT_EQ(page["rows"].size(), 20u);
    EXPECT_EQ(page["next"], nullptr) << "exactly 20 rows have no next page";
}

TEST_F(Inbox, TheBookingANotificationIsAbout) {
    // The blanks around this name, the booking's name and the custom location must be gone in the
    // answers.
    int area = insert_area(db(), {.org_num = kOrg, .name = " 一号楼 "});
    int tokyo = insert_area(db(), {.org_num = kOrg, .name = "东京"});
    // A booking's times are shown in the zone of its room's area, so the same start reads 09:00
    // for the first building and 10:00 for Tokyo.
    exec("UPDATE ruvodev_dingding.think_area SET timezone = 'Asia/Tokyo' WHERE id = " + std::to_string(tokyo));
    int room = insert_room(db(), {.org_num = kOrg, .name = "101", .area_id = area});
    int unnamed_room = insert_room(db(), {.org_num = kOrg, .name = " ", .area_id = tokyo});
    // The times are seconds since 1970, passed as SQL text.
    auto booking = [&](const std::string& name, int room_id, const std::string& start, const std::string& end) {
        return id_of("INSERT INTO ruvodev_dingding.think_entry (org_num, name, start_time, end_time, room_id) VALUES (" +
                     std::to_string(kOrg) + ", " + sql_text(name) + ", " + start + ", " + end + ", " +
                     std::to_string(room_id) + ") RETURNING id");
    };
    auto same_day = booking(" 周会 ", room, "1772672400", "1772677800");           // 03-05 09:00–10:30 in Shanghai
    // The end is 94500 seconds after the start, which is 26 hours and 15 minutes: from 03-05 10:00
    // to 03-06 12:15 in Tokyo. As the end falls on another day, its date is shown too. The empty
    // name is answered as null.
    auto next_day = booking("", unnamed_room, "1772672400", "1772766900");          // to 03-06, in Tokyo
    // A start of 0 counts as no time, so the answer's time is null although the end is set.
    auto no_time = booking("无时间", room, "0", "1772677800");
    exec("INSERT INTO ruvodev_native.booking_extensions (entry_id, custom_location) VALUES (" +
         std::to_string(next_day) + ", ' 三楼茶水间 ')");
    auto about = [&](std::int64_t entry) {
        return notify(kOrg, me_, "预约", ", booking_id", ", " + std::to_string(entry));
    };
    about(same_day);
    about(next_day);
    about(no_time);
    about(987654);  // a booking that was deleted
    // A second notification about a booking already named above: both must be listed, which makes
    // five rows.
    notify(kOrg, me_, "预约", ", booking_id", ", " + std::to_string(same_day));

    json rows = console_of(me_).get("/api/notifications").json()["rows"];
    ASSERT_EQ(rows.size(), 5u);
    // "time" here holds the booking's time text, not the notification's own "time" field, which is
    // a number.
    auto details = [](const json& row) {
        return json{{"booking_id", row["booking_id"]}, {"name", row["ruvodev_name"]}, {"venue", row["venue"]},
                    {"time", row["ruvodev_time"]}};
    };
    // The list is newest first, so rows[4] belongs to the first call of about and rows[1] to the
    // deleted booking.
    EXPECT_EQ(details(rows[4]), (json{{"booking_id", same_day}, {"name", "周会"}, {"venue", "一号楼 · 101"},
                                      {"time", "03-05 09:00–10:30"}}));
    EXPECT_EQ(details(rows[3]), (json{{"booking_id", next_day}, {"name", nullptr}, {"venue", "东京 · 三楼茶水间"},
                                      {"time", "03-05 10:00–03-06 12:15"}}));
    EXPECT_EQ(details(rows[2]), (json{{"booking_id", no_time}, {"name", "无时间"}, {"venue", "一号楼 · 101"},
                                      {"time", nullptr}}));
    // The notification keeps the id of the deleted booking; only what would be read from the
    // booking is null.
    EXPECT_EQ(details(rows[1]), (json{{"booking_id", 987654}, {"name", nullptr}, {"venue", nullptr}, {"time", nullptr}}));
}

TEST_F(Inbox, MarkingReadTouchesOnlyTheCallersOwnRows) {
    auto mine = notify(kOrg, me_, "一");
    auto mine_too = notify(kOrg, me_, "二");
    // A fixed time long past, so that a second marking which overwrote it would show below.
    auto read = notify(kOrg, me_, "三", ", read_at", ", '2020-01-01 00:00+00'");
    auto colleagues = notify(kOrg, colleague_, "同事");
    auto other_orgs = notify(kOtherOrg, stranger_, "别的组织");
    Console me = console_of(me_);
    // Takes json rather than a text, so that one case can send the id as a number.
    auto one = [](const json& id) { return json{{"scope", "One"}, {"id", id}}; };

    struct Case {
        const char* story;
        json body;
        int status;
        std::string answer;
    };
    // The order matters: the caller has two unread rows, and each accepted case but the last must
    // leave them alone. The last marks one and brings the count to 1. Ids of other people's rows
    // get the same answer as an id that does not exist, so the answer does not tell them apart. A
    // malformed id text gives 400, a body of the wrong shape 422.
    std::vector<Case> cases = {
        {"a colleague's notification", one(std::to_string(colleagues)), 200, R"({"unread":2})"},
        {"another organisation's notification", one(std::to_string(other_orgs)), 200, R"({"unread":2})"},
        {"an id that does not exist", one("99999999"), 200, R"({"unread":2})"},
        {"a read row", one(std::to_string(read)), 200, R"({"unread":2})"},
        {"zero", one("0"), 400, error_body("请检查提交的内容")},
        {"a negative id", one("-3"), 400, error_body("请检查提交的内容")},
        {"an empty id", one(""), 400, error_body("请检查提交的内容")},
        {"a blank inside", one(" " + std::to_string(mine)), 400, error_body("请检查提交的内容")},
        {"a letter", one(std::to_string(mine) + "a"), 400, error_body("请检查提交的内容")},
        {"a number instead of a text", one(mine), 422, ""},
        {"a scope in other letters", json{{"scope", "all"}}, 422, ""},
        {"no scope", json{{"id", "1"}}, 422, ""},
        {"one without an id", json{{"scope", "One"}}, 422, ""},
        {"one of mine, with a plus sign", one("+" + std::to_string(mine)), 200, R"({"unread":1})"},
    };
    for (const auto& c : cases) {
        auto r = me.send("POST", "/api/notifications/read", c.body);
        EXPECT_EQ(r.status, c.status) << c.story << ": " << r.body;
        // An empty answer means that only the status is compared, as for the 422 cases.
        if (!c.answer.empty()) EXPECT_EQ(r.body, c.answer) << c.story;
    }
    EXPECT_EQ(unread_of(colleague_), "1");
    EXPECT_EQ(unread_of(stranger_), "1");
    EXPECT_EQ(scalar("SELECT read_at = '2020-01-01 00:00+00' FROM ruvodev_native.notifications WHERE id = " +
                     std::to_string(read)),
              "t")
        << "marking again keeps the first time";

    EXPECT_EQ(console_of(reader_).send("POST", "/api/notifications/read", {{"scope", "All"}}).body,
              error_body("只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作"));
    // The caller's own session, sent by hand with just the cookie, is not enough for a write,
    // although the same user's console may do it.
    auto no_header = shared_server().client().send_json("POST", "/api/notifications/read", {{"scope", "All"}},
                                                        {{"Cookie", "ruvodev_session=" + insert_session(db(), me_)}});
    EXPECT_EQ(no_header.body, error_body("当前账号没有此权限"));
    // The one still unread is mine_too: neither refused call marked anything.
    EXPECT_EQ(unread_of(me_), "1");

    EXPECT_EQ(me.send("POST", "/api/notifications/read", {{"scope", "All"}}).body, R"({"unread":0})");
    EXPECT_EQ(unread_of(me_), "0");
    // "All" means the caller's whole inbox, not the organisation's: the colleague's row stays
    // unread.
    EXPECT_EQ(unread_of(colleague_), "1");
    EXPECT_EQ(unread_of(stranger_), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.notifications WHERE id IN (" + std::to_string(mine) + "," +
                     std::to_string(mine_too) + ") AND read_at IS NOT NULL"),
              "2");
}

}  // namespace
}  // namespace tessaro::testing
