// The open face library through the real server: saves of photos, feature vectors and extension data
// (single and batch), the change feed by revision with tombstones and unusable accounts, the delete and
// the photo download.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/encoding.hpp"
#include "lcd_face/face_store.hpp"
#include "open_api/gateway_fixture.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {
namespace {

using encoding::base64_encode;

// Gathers what the face tests share: a photo to send, a page of the feed, and direct reads of the
// profile, the audit and the queued events. Answers come from the real routes while the helpers
// look at the tables, so a test can tell what was reported from what was stored. The feed tests
// pass both cursor values of one page into the next request. Tests that count events must call
// subscribe before the first save.
class OpenFaces : public GatewayTest {
protected:
    // Gives bare base64 without a data URL prefix. The default side of 64 is the smallest
    // accepted; another side gives a different picture and so a different hash.
    static std::string photo(std::uint32_t side = 64) { return base64_encode(make_png(side, side)); }

    // For pages that must succeed; tests of a refused query use call directly. The query has to
    // bring its own question mark.
    static Json sync(const ApiKey& key, const std::string& query = "") {
        auto r = call("GET", "/api/open/v1/faces/sync" + query, bearer(key));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    // `columns` goes into the SELECT as it is, so a test can pass an expression such as count(*).
    // Deleted profiles are read as well, because there is no filter on deleted_at.
    static std::string face(const GatewayOrg& org, std::int32_t user, const std::string& columns) {
        return q("SELECT " + columns + " FROM ruvodev_native.user_face_profiles WHERE org_num = " + std::to_string(org.num) +
                 " AND user_id = " + std::to_string(user));
    }

    // One hook listening to both face events, so the number of queued deliveries equals the number
    // of events announced.
    static void subscribe(const GatewayOrg& org) {
        exec("INSERT INTO ruvodev_native.open_webhooks (org_num, name, url, events) VALUES (" + std::to_string(org.num) +
             ", 'hook', 'https://hooks.example/in', ARRAY['face.updated', 'face.deleted'])");
    }
    // The count is returned as text, which is why the tests compare it with "1" and not with a
    // number.
    static std::string queued(const GatewayOrg& org, const std::string& event) {
        return q("SELECT count(*) FROM ruvodev_native.open_webhook_deliveries WHERE org_num = " + std::to_string(org.num) +
                 " AND event_type = " + sql_text(event));
    }
    static std::string audits(const GatewayOrg& org, const std::string& action) {
        return q("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + std::to_string(org.num) +
                 " AND action = " + sql_text(action));
    }
};

KeySpec rw() { return {.scopes = {"faces:read", "faces:write"}}; }

// Covers one PUT from the answer down to the profile, audit, event and log, then repeats the photo
// to show what an unchanged save still does.
TEST_F(OpenFaces, ASinglePutSavesAPhotoAndFeaturesWithOneRevision) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, rw());
    // Names the employee by username, sends the photo as a data URL and puts blanks around the
    // vector. The profile must hold the vector without them.
    auto r = call("PUT", "/api/open/v1/faces/username:alice", bearer(key),
                  Json{{"photo", "data:image/png;base64," + photo()}, {"feature_vector", " 0.1,0.2 "},
                       {"algo_version", "v2"}, {"extra_json", {{"k", "v"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json s = r.json();
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["changed"], true);
    EXPECT_EQ(s["photo_mime"], "image/png");
    EXPECT_EQ(s["photo_width"], 64);
    EXPECT_EQ(s["quality_status"], "ready");
    EXPECT_EQ(s["has_feature_vector"], true);
    // The link uses the numeric id even though the request named the employee by username.
    EXPECT_EQ(s["photo_url"], "/api/open/v1/faces/" + std::to_string(alice) + "/photo");
    EXPECT_EQ(s["extra_json"], (Json{{"k", "v"}}));
    // The answer only says that a vector exists; it does not send it back.
    EXPECT_FALSE(s.contains("feature_vector"));
    // One call, one revision; the absent lock leaves the face to automatic sources ("open_api").
    EXPECT_EQ(face(org, alice, "rev || '|' || source || '|' || feature_vector"),
              std::to_string(s["rev"].get<std::int64_t>()) + "|open_api|0.1,0.2");
    EXPECT_EQ(audits(org, "ta.face.upsert"), "1");
    EXPECT_EQ(queued(org, "face.updated"), "1");
    // The log keeps the path as the caller wrote it, with the username form and not the id.
    EXPECT_EQ(log_rows(key, 1)[0]["path"], "/api/open/v1/faces/username:alice");
    EXPECT_EQ(log_rows(key, 1)[0]["method"], "PUT");

    // The same photo again: no new revision, but still an audit row and an event.
    auto again = call("POST", "/api/open/v1/faces/" + std::to_string(alice), bearer(key), Json{{"photo_base64", photo()}});
    ASSERT_EQ(again.status, 200) << again.body;
    // This time the photo came as bare base64 under the other key. It decodes to the same picture,
    // so nothing counts as changed.
    EXPECT_EQ(again.json()["changed"], false);
    EXPECT_EQ(again.json()["rev"], s["rev"]);
    EXPECT_EQ(queued(org, "face.updated"), "2");
    // The second call was a POST, yet its log row says PUT.
    EXPECT_EQ(log_rows(key, 2)[1]["method"], "PUT");
}

// Runs the refusals first and counts the profiles afterwards, then tries the same limits from the
// accepted side.
TEST_F(OpenFaces, SavesAreCheckedBeforeAnythingIsWritten) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, rw());
    std::string path = "/api/open/v1/faces/" + std::to_string(alice);
    std::string han65;
    // Each of these characters takes three bytes in UTF-8, so a limit counted in bytes would
    // behave differently from one counted in characters.
    for (int i = 0; i < 65; ++i) han65 += "算";
    struct Case {
        Json body;
        int status;
        std::string code;
        std::string message;
    };
    // A null extra_json and a blank photo count as not given, and an algo_version alone is not
    // enough to save. The vector of 65,537 bytes is one over 64 KB. The data URL lacks its ;base64
    // part. The text @@@ is not base64 at all. The last picture is a real PNG, but 32 pixels wide
    // where 64 are needed.
    const Case cases[] = {
        {{{"extra_json", nullptr}}, 400, "INVALID_PARAMS", "请至少提供 photo_base64、feature_vector 或 extra_json 之一"},
        {{{"photo", "   "}, {"algo_version", "v"}}, 400, "INVALID_PARAMS", "请至少提供 photo_base64、feature_vector 或 extra_json 之一"},
        {{{"extra_json", {1, 2}}}, 400, "INVALID_EXTRA_JSON", "extra_json 必须是 JSON 对象（Key-Value 结构）"},
        {{{"feature_vector", std::string(65537, 'f')}}, 400, "INVALID_PARAMS", "feature_vector 超过 64 KB 限制"},
        {{{"feature_vector", "x"}, {"algo_version", han65}},
         400, "INVALID_PARAMS", "algo_version 不能超过 64 字符"},
        {{{"photo", "data:image/png," + photo()}}, 400, "INVALID_PHOTO", "图片数据格式无效（需 Base64 Data URL）"},
        {{{"photo", "@@@"}}, 400, "INVALID_PHOTO", "图片 Base64 解码失败"},
        {{{"photo", base64_encode(make_png(32, 32))}}, 400, "INVALID_PHOTO", "图片分辨率过低（至少 64×64 像素）"},
    };
    for (const auto& c : cases) {
        auto r = call("PUT", path, bearer(key), c.body);
        // The body is cut for the message because one of them holds a vector of 65,537 characters.
        EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 100);
        EXPECT_EQ(r.body, open_error(c.code, c.message));
    }
    // No refused save may leave a profile behind, not even an empty one.
    EXPECT_EQ(face(org, alice, "count(*)"), "0");
    // Accepted at the limits: 65,536 bytes of vector and 64 characters of version.
    std::string version;
    for (int i = 0; i < 64; ++i) version += "算";
    // The version is 64 characters but 192 bytes long, which shows that its limit counts
    // characters.
    EXPECT_EQ(call("PUT", path, bearer(key), Json{{"feature_vector", std::string(65536, 'f')}, {"algo_version", version}})
                  .status,
              200);
    // The body reader refuses before the key check.
    EXPECT_EQ(call("PUT", path, bearer(key), Json{{"photo", "a"}, {"photo_base64", "b"}}).status, 422);
    // A null flag is refused by the reader, whereas a null extra_json in the table above is read
    // as absent.
    EXPECT_EQ(call("PUT", path, bearer(key), Json{{"feature_vector", "x"}, {"lock_against_avatar_sync", nullptr}}).status,
              422);
    // An empty vector counts as given. Otherwise the answer would be that no content was provided,
    // and not that the employee is unknown.
    EXPECT_EQ(call("PUT", "/api/open/v1/faces/ghost", bearer(key), Json{{"feature_vector", ""}}).body,
              open_error("USER_NOT_FOUND", "未在本组织找到匹配员工（支持 user_id / external_id / employee_no / card_no / username）"));
}

// Three saves in a row: a locked photo, an unlocked one that must not replace it, and a locked one
// that must.
TEST_F(OpenFaces, AnOperatorsPhotoStaysUnlessTheCallerLocksItsOwn) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, rw());
    std::string path = "/api/open/v1/faces/" + std::to_string(alice);
    // The lock flag is what makes the stored source "manual"; without it the source is "open_api".
    Json manual = call("PUT", path, bearer(key), Json{{"photo", photo(64)}, {"lock_against_avatar_sync", true}}).json();
    EXPECT_EQ(face(org, alice, "source"), "manual");
    Json automatic = call("PUT", path, bearer(key), Json{{"photo", photo(80)}}).json();
    // The unlocked picture of 80 pixels is passed over without an error. The answer describes the
    // face that stayed, with its old hash and revision.
    EXPECT_EQ(automatic["photo_sha256"], manual["photo_sha256"]);
    EXPECT_EQ(automatic["rev"], manual["rev"]);
    Json locked = call("PUT", path, bearer(key), Json{{"photo", photo(80)}, {"lock_against_avatar_sync", true}}).json();
    EXPECT_NE(locked["photo_sha256"], manual["photo_sha256"]);
    // A replaced photo must move the revision forward, or clients reading the feed would keep the
    // old face.
    EXPECT_GT(locked["rev"].get<std::int64_t>(), manual["rev"].get<std::int64_t>());
}

// Follows one profile through a save without content, a real vector, an empty one, a deletion and
// a new vector.
TEST_F(OpenFaces, AFeatureOnlySaveCreatesRevivesAndKeepsStoredValues) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, rw());
    std::string path = "/api/open/v1/faces/" + std::to_string(alice);
    // Even an empty vector creates the profile, as the row read next shows.
    Json first = call("PUT", path, bearer(key), Json{{"feature_vector", ""}}).json();
    // Nothing follows the last bar because the stored vector is an empty text. A null would have
    // made the whole joined text null.
    EXPECT_EQ(face(org, alice, "source || '|' || quality_status || '|' || feature_vector"), "open_api|ready|");
    call("PUT", path, bearer(key), Json{{"feature_vector", "vec"}, {"algo_version", "a1"}});
    // An empty vector does not erase the stored one: "vec" and its version "a1" stay, although the
    // save still reports a change.
    Json empty = call("PUT", path, bearer(key), Json{{"feature_vector", ""}}).json();
    EXPECT_EQ(empty["changed"], true);
    EXPECT_EQ(empty["algo_version"], "a1");
    EXPECT_EQ(face(org, alice, "feature_vector"), "vec");
    EXPECT_GT(empty["rev"].get<std::int64_t>(), first["rev"].get<std::int64_t>());
    // A word outside the eight cannot create a row.
    std::int32_t bob = employee(org, "bob");
    auto bad = call("PUT", "/api/open/v1/faces/" + std::to_string(bob), bearer(key),
                    Json{{"feature_vector", "v"}, {"quality_status", "shiny"}});
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.json()["code"], "DB_ERROR");
    // A tombstone comes back to life with a feature.
    ASSERT_EQ(call("DELETE", path, bearer(key)).status, 200);
    Json revived = call("PUT", path, bearer(key), Json{{"feature_vector", "v2"}}).json();
    Json feed = sync(key);
    // The feed is ordered by revision, so the face saved last comes last.
    Json last = feed["items"].back();
    EXPECT_EQ(last["user_id"], alice);
    EXPECT_EQ(last["rev"], revived["rev"]);
    // The new vector has ended the deletion: the feed gives the face with the revision of this
    // save and no longer as deleted.
    EXPECT_EQ(last["deleted"], false);
}

// Sends six items that differ in how they name the employee, then checks each result, the stored
// profile and the limits on the number of items.
TEST_F(OpenFaces, TheBatchSavesItemByItemAndReportsEach) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    // The value 0 in `disable` means the account is switched off. The batch must find carol all
    // the same.
    std::int32_t carol = insert_account(db(), {.org_num = org.num, .username = "carol", .disable = 0});
    // Stored with a capital C and sent as "c-9", so the card number is matched without regard to
    // case.
    exec("UPDATE vorn_common.think_admin SET card = 'C-9' WHERE id = " + std::to_string(carol));
    ApiKey key = insert_key(org, rw());
    // In item 0 an unknown user_id ends the search, though the username would match. In item 1 the
    // id 0 counts as not given and the employee number is tried. In item 2 an unknown external_id
    // does not end the search, and the card number finds carol. Item 3 names nobody. Item 4 names
    // alice but brings nothing to save. Item 5 saves alice a second time.
    Json items = {
        {{"user_id", 999999}, {"username", "alice"}, {"feature_vector", "x"}},
        {{"user_id", 0}, {"employee_no", "ALICE"}, {"feature_vector", "a"}},
        {{"external_id", "nobody"}, {"card_no", "c-9"}, {"photo", photo()}},
        {{"feature_vector", "x"}},
        {{"username", "alice"}, {"algo_version", "only"}},
        {{"username", "alice"}, {"feature_vector", "b"}},
    };
    auto r = call("POST", "/api/open/v1/faces/batch", bearer(key), Json{{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json body = r.json();
    EXPECT_EQ(body["ok"], false);
    // Items 1, 2 and 5 succeed; items 0, 3 and 4 fail without stopping the ones after them.
    EXPECT_EQ(body["succeeded"], 3);
    EXPECT_EQ(body["failed"], 3);
    Json res = body["results"];
    EXPECT_EQ(res[0], (Json{{"index", 0}, {"ok", false}, {"code", "USER_NOT_FOUND"}, {"error", "未在本组织找到指定 user_id 的员工"}}));
    EXPECT_EQ(res[1]["user_id"], alice);
    EXPECT_EQ(res[2]["user_id"], carol);  // a disabled employee is found
    EXPECT_FALSE(res[2]["photo_sha256"].get<std::string>().empty());
    // Nobody was matched, so the failure has no user_id to report.
    EXPECT_FALSE(res[3].contains("user_id"));
    // The employee is matched before the content is checked, so this failure can name alice.
    EXPECT_EQ(res[4]["user_id"], alice);
    EXPECT_EQ(res[4]["code"], "INVALID_PARAMS");
    // Items are saved in their order: "b" from item 5 replaces "a" from item 1.
    EXPECT_EQ(face(org, alice, "feature_vector"), "b");
    // No audit row and no event for a batch.
    EXPECT_EQ(audits(org, "ta.face.upsert"), "0");
    EXPECT_EQ(queued(org, "face.updated"), "0");

    const std::string count = open_error("INVALID_PARAMS", "单批人脸上传须为 1–50 条");
    EXPECT_EQ(call("POST", "/api/open/v1/faces/batch", bearer(key), Json{{"items", Json::array()}}).body, count);
    Json many = Json::array();
    // One item over the limit. All 51 are valid in themselves, so only their number can be
    // refused.
    for (int i = 0; i < 51; ++i) many.push_back({{"user_id", alice}, {"feature_vector", "x"}});
    EXPECT_EQ(call("POST", "/api/open/v1/faces/batch", bearer(key), Json{{"items", many}}).body, count);
    // A wrong type in one item refuses the whole request through the reader; it does not become
    // the result of that item.
    EXPECT_EQ(call("POST", "/api/open/v1/faces/batch", bearer(key), Json{{"items", {{{"user_id", "1"}}}}}).status, 422);
    EXPECT_EQ(call("POST", "/api/open/v1/faces/batch", bearer(key), Json::object()).status, 422);
}

// Saves three faces of different content, reads them in pages of two, then deletes one and reads
// on from the last cursor.
TEST_F(OpenFaces, TheFeedPagesByRevisionWithTombstonesAndUnusableAccounts) {
    GatewayOrg org = make_org();
    std::int32_t dept = insert_department(db(), {.org_num = org.num, .name = "研发"});
    // Role and department are set here so that the feed items have a department name to show.
    std::int32_t role = insert_role(db(), {.org_num = org.num, .title = "员工", .rules = "", .scope = 0});
    std::vector<std::int32_t> users;
    for (int i = 0; i < 3; ++i)
        users.push_back(insert_account(db(), {.org_num = org.num, .username = "u" + std::to_string(i) + "_" +
                                                                                 std::to_string(org.num),
                                              .real_name = "员工" + std::to_string(i), .role_id = role,
                                              .department_id = dept}));
    ApiKey key = insert_key(org, rw());
    // Negative cursor values are accepted and read like zero. With no faces, both next values stay
    // 0 and the list is empty.
    Json empty = sync(key, "?since_rev=-5&after_user_id=-1");
    EXPECT_EQ(empty, (Json{{"ok", true}, {"org_num", org.num}, {"latest_rev", 0}, {"next_since_rev", 0},
                           {"next_after_user_id", 0}, {"has_more", false}, {"count", 0}, {"items", Json::array()}}));
    // The three saves run in the order of the users, so their revisions rise in the same order:
    // photo with vector, vector only, extension data only.
    call("PUT", "/api/open/v1/faces/" + std::to_string(users[0]), bearer(key), Json{{"photo", photo()}, {"feature_vector", "f0"}});
    call("PUT", "/api/open/v1/faces/" + std::to_string(users[1]), bearer(key), Json{{"feature_vector", "f1"}});
    call("PUT", "/api/open/v1/faces/" + std::to_string(users[2]), bearer(key), Json{{"extra_json", {{"a", 1}}}});

    Json page1 = sync(key, "?limit=2");
    ASSERT_EQ(page1["count"], 2);
    EXPECT_EQ(page1["has_more"], true);
    Json item = page1["items"][0];
    // The lowest revision comes first, which here is the face saved first.
    EXPECT_EQ(item["user_id"], users[0]);
    EXPECT_EQ(item["name"], "员工0");
    EXPECT_EQ(item["department_name"], "研发");
    EXPECT_EQ(item["feature_vector"], "f0");
    // Without include_photo the key is missing altogether; it is not sent empty.
    EXPECT_FALSE(item.contains("photo_base64"));
    EXPECT_EQ(item["photo_url"], "/api/open/v1/faces/" + std::to_string(users[0]) + "/photo");
    // This face has a vector but no photo, so its link is an empty text.
    EXPECT_EQ(page1["items"][1]["photo_url"], "");
    // Both values of the cursor go back together: the revision and the user id that belongs to it.
    Json page2 = sync(key, "?limit=2&since_rev=" + std::to_string(page1["next_since_rev"].get<std::int64_t>()) +
                               "&after_user_id=" + std::to_string(page1["next_after_user_id"].get<std::int32_t>()));
    ASSERT_EQ(page2["count"], 1);
    EXPECT_EQ(page2["has_more"], false);
    // On the last page the newest revision is that of its only item, so a client can see that it
    // has caught up.
    EXPECT_EQ(page2["latest_rev"], page2["items"][0]["rev"]);

    Json with_photos = sync(key, "?include_photo=1&include_feature=0&limit=50");
    EXPECT_EQ(with_photos["count"], 3);
    // The photo was saved as bare base64 and comes back as a data URL.
    EXPECT_TRUE(with_photos["items"][0]["photo_base64"].get<std::string>().starts_with("data:image/png;base64,"));
    // Once photos are asked for, a face without one has the key with an empty text.
    EXPECT_EQ(with_photos["items"][1]["photo_base64"], "");
    EXPECT_FALSE(with_photos["items"][0].contains("feature_vector"));
    // The flag takes 1 or 0; the word "true" is refused, not read as no.
    EXPECT_EQ(call("GET", "/api/open/v1/faces/sync?include_photo=true", bearer(key)).status, 400);
    EXPECT_EQ(call("GET", "/api/open/v1/faces/sync?limit=x", bearer(key)).status, 400);

    // A deleted face comes again as a tombstone, without its photo or vector.
    call("DELETE", "/api/open/v1/faces/" + std::to_string(users[0]), bearer(key));
    Json after = sync(key, "?include_photo=1&since_rev=" + std::to_string(page2["next_since_rev"].get<std::int64_t>()) +
                               "&after_user_id=" + std::to_string(page2["next_after_user_id"].get<std::int32_t>()));
    // Only the deleted face has moved. The other two were already delivered and do not come again.
    ASSERT_EQ(after["count"], 1);
    EXPECT_EQ(after["items"][0]["deleted"], true);
    EXPECT_EQ(after["items"][0]["photo_url"], "");
    // The request asks for photos, and a tombstone still has no key for one.
    EXPECT_FALSE(after["items"][0].contains("photo_base64"));
    EXPECT_FALSE(after["items"][0].contains("feature_vector"));

    GatewayOrg other = make_org();
    ApiKey foreign = insert_key(other, rw());
    // The newest revision is counted for each organisation, so faces saved elsewhere leave it at
    // 0.
    EXPECT_EQ(sync(foreign)["latest_rev"], 0);
}

// The fault this guards: the feed delivered the revisions that had committed, so a slow write that
// drew a lower revision and committed after a higher one had been delivered was never delivered.
TEST_F(OpenFaces, ARevisionCommittedLateIsStillDelivered) {
    GatewayOrg org = make_org();
    std::int32_t slow = employee(org, "slow");
    std::int32_t fast = employee(org, "fast");
    ApiKey key = insert_key(org, rw());
    // The slow employee needs a profile first, because the late write below is an UPDATE and would
    // otherwise find no row.
    call("PUT", "/api/open/v1/faces/" + std::to_string(slow), bearer(key), Json{{"feature_vector", "old"}});
    Json start = sync(key);
    // Both values are kept and used twice, once while the write is open and once after its commit.
    std::int64_t cursor_rev = start["next_since_rev"];
    std::int32_t cursor_user = start["next_after_user_id"];

    // A writer that has drawn its revision and not committed yet.
    auto tx = pool().begin();
    ASSERT_TRUE(tx);
    // Taken before the revision is drawn. The PUT below has to wait for it; without the wait it
    // could draw a higher revision and commit first, and a client would move past the lower one.
    ASSERT_TRUE(lcd_face::lock_face_revisions(*tx, org.num));
    ASSERT_TRUE(tx->exec("UPDATE ruvodev_native.user_face_profiles SET feature_vector = 'late', "
                         "rev = nextval('ruvodev_native.face_profile_rev_seq') WHERE org_num = $1 AND user_id = $2",
                         org.num, slow));
    // Runs in its own thread, because the PUT cannot return before the transaction in this thread
    // has committed.
    auto later = std::async(std::launch::async, [&] {
        return call("PUT", "/api/open/v1/faces/" + std::to_string(fast), bearer(key), Json{{"feature_vector", "new"}});
    });
    // Still no answer after half a second means the PUT is waiting. This is not an ASSERT, because
    // leaving here would destroy `later` while the transaction is open, and its destructor would
    // wait for the PUT.
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    Json meanwhile = sync(key, "?since_rev=" + std::to_string(cursor_rev) + "&after_user_id=" + std::to_string(cursor_user));
    // The feed answers during the wait, but shows neither write and so gives no cursor that would
    // skip one.
    EXPECT_EQ(meanwhile["count"], 0);
    // The commit makes the late vector visible and lets the waiting PUT draw its own, higher
    // revision.
    ASSERT_TRUE(tx->commit());
    ASSERT_EQ(later.get().status, 200);

    Json next = sync(key, "?since_rev=" + std::to_string(cursor_rev) + "&after_user_id=" + std::to_string(cursor_user));
    ASSERT_EQ(next["count"], 2);
    // Asked again from the old cursor, the feed gives both writes in the order in which they drew
    // their revisions.
    EXPECT_EQ(next["items"][0]["user_id"], slow);
    EXPECT_EQ(next["items"][0]["feature_vector"], "late");
    EXPECT_EQ(next["items"][1]["user_id"], fast);
}

// The fault this guards: a disabled account's face reads as deleted, but nothing gave its profile a
// new revision, so a client that had passed it never learnt.
TEST_F(OpenFaces, DisablingAnAccountDeliversItsFaceAsDeletedAndEnablingItAgainRestoresIt) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice", 0);
    ApiKey key = insert_key(org, rw());
    call("PUT", "/api/open/v1/faces/" + std::to_string(alice), bearer(key), Json{{"feature_vector", "v"}});
    Json start = sync(key);
    // Builds the query for the page after the given one. Leaving out either value would start from
    // another place in the feed.
    auto cursor = [](const Json& page) {
        return "?since_rev=" + std::to_string(page["next_since_rev"].get<std::int64_t>()) +
               "&after_user_id=" + std::to_string(page["next_after_user_id"].get<std::int32_t>());
    };
    // Uses the console's route, not an open one, so the change comes from outside the face routes.
    ASSERT_EQ(console(org, "PUT", "/api/users/" + std::to_string(alice) + "/availability", Json{{"enabled", false}}).status,
              200);
    Json disabled = sync(key, cursor(start));
    // The count of 1 is the point here: the account change alone must have moved the face past the
    // cursor.
    ASSERT_EQ(disabled["count"], 1);
    EXPECT_EQ(disabled["items"][0]["deleted"], true);
    EXPECT_FALSE(disabled["items"][0].contains("feature_vector"));
    ASSERT_EQ(console(org, "PUT", "/api/users/" + std::to_string(alice) + "/availability", Json{{"enabled", true}}).status,
              200);
    Json enabled = sync(key, cursor(disabled));
    ASSERT_EQ(enabled["count"], 1);
    EXPECT_EQ(enabled["items"][0]["deleted"], false);
    // The vector was only held back while the account was off; it returns without a new save.
    EXPECT_EQ(enabled["items"][0]["feature_vector"], "v");
    // A deleted account: its live face becomes a tombstone with a new revision.
    ASSERT_EQ(console(org, "DELETE", "/api/users", Json::array({{{"id", alice}}})).status, 200);
    Json removed = sync(key, cursor(enabled));
    ASSERT_EQ(removed["count"], 1);
    // After the account itself is deleted, a client must still be told, so the face has to remain
    // in the feed as deleted.
    EXPECT_EQ(removed["items"][0]["deleted"], true);
}

// Switching an account off or on through the open directory moves its face revision too, one item
// of a batch as much as a single update.
TEST_F(OpenFaces, DisablingThroughTheOpenDirectoryDeliversTheFaceAsDeleted) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice", 0);
    // The batch below names alice by this external id, so it updates her account and does not
    // create another.
    exec("UPDATE vorn_common.think_admin SET external_id = 'hr-a' WHERE id = " + std::to_string(alice));
    ApiKey faces = insert_key(org, rw());
    // The face scopes do not cover the directory, so the test uses two keys of one organisation:
    // one changes the account, the other reads the feed.
    ApiKey directory = insert_key(org, {.scopes = {"org:read", "org:write"}});
    call("PUT", "/api/open/v1/faces/" + std::to_string(alice), bearer(faces), Json{{"feature_vector", "v"}});
    Json page = sync(faces);
    // Reads the page after the given one with the face key.
    auto next = [&](const Json& after) {
        return sync(faces, "?since_rev=" + std::to_string(after["next_since_rev"].get<std::int64_t>()) +
                               "&after_user_id=" + std::to_string(after["next_after_user_id"].get<std::int32_t>()));
    };
    auto update = call("PATCH", "/api/open/v1/users/" + std::to_string(alice), bearer(directory),
                       Json{{"status", "disabled"}});
    ASSERT_EQ(update.status, 200) << update.body;
    Json disabled = next(page);
    ASSERT_EQ(disabled["count"], 1);
    EXPECT_EQ(disabled["items"][0]["deleted"], true);

    auto batch = call("POST", "/api/open/v1/users/batch-upsert", bearer(directory),
                      Json{{"items", {{{"name", "alice"}, {"external_id", "hr-a"}, {"status", "active"}}}}});
    ASSERT_EQ(batch.status, 200) << batch.body;
    // Makes sure the item matched the existing alice. A newly created account would leave her face
    // as it was, and the check below would fail for another reason.
    ASSERT_EQ(batch.json()["updated"], 1) << batch.body;
    Json enabled = next(disabled);
    ASSERT_EQ(enabled["count"], 1);
    EXPECT_EQ(enabled["items"][0]["deleted"], false);

    // An update that leaves the state as it was gives the face no new revision.
    ASSERT_EQ(call("PATCH", "/api/open/v1/users/" + std::to_string(alice), bearer(directory),
                   Json{{"status", "active"}, {"phone", "123"}})
                  .status,
              200);
    // The phone number changed but the state did not, so a client is not sent a face it already
    // has.
    EXPECT_EQ(next(enabled)["count"], 0);
}

// The fault this guards: a delete that found no live face still wrote its audit row and event.
TEST_F(OpenFaces, OnlyARealDeleteIsAuditedAndAnnounced) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    // Stored with blanks around it and asked for as ext:wx-7, so the stored value is trimmed
    // before it is compared.
    exec("UPDATE vorn_common.think_admin SET enter_wechat_id = ' wx-7 ' WHERE id = " + std::to_string(alice));
    ApiKey key = insert_key(org, rw());
    Json saved = call("PUT", "/api/open/v1/faces/" + std::to_string(alice), bearer(key), Json{{"photo", photo()}}).json();
    auto first = call("DELETE", "/api/open/v1/faces/ext:wx-7", bearer(key));
    ASSERT_EQ(first.status, 200) << first.body;
    Json one = first.json();
    EXPECT_EQ(one["deleted"], true);
    EXPECT_EQ(one["user_id"], alice);
    // A deletion draws a new revision, which is how it reaches clients that have already read the
    // face.
    EXPECT_GT(one["latest_rev"].get<std::int64_t>(), saved["rev"].get<std::int64_t>());
    // Nothing stands between the two bars because the hash was emptied. The row itself stays as
    // the tombstone.
    EXPECT_EQ(face(org, alice, "quality_status || '|' || photo_sha256 || '|' || (deleted_at IS NOT NULL)"),
              "consent_revoked||true");
    auto second = call("DELETE", "/api/open/v1/faces/" + std::to_string(alice), bearer(key));
    // Deleting again is no error, but reports false and leaves the newest revision where it was.
    EXPECT_EQ(second.json(), (Json{{"ok", true}, {"user_id", alice}, {"deleted", false}, {"latest_rev", one["latest_rev"]}}));
    // One each after two calls: the second found no live face.
    EXPECT_EQ(audits(org, "ta.face.delete"), "1");
    EXPECT_EQ(queued(org, "face.deleted"), "1");
    // The prefix is matched with its case; in capitals it names nobody.
    EXPECT_EQ(call("DELETE", "/api/open/v1/faces/EXT:wx-7", bearer(key)).status, 404);
    EXPECT_EQ(call("DELETE", "/api/open/v1/faces/%20", bearer(key)).json()["code"], "USER_NOT_FOUND");
    // The colon is sent in its encoded form and must be read like a plain one.
    auto logged = call("DELETE", "/api/open/v1/faces/ext%3Awx-7", bearer(key));
    EXPECT_EQ(logged.status, 200);
    // The sixth request with this key: one save and five deletes. The logged path holds the
    // decoded colon.
    EXPECT_EQ(log_rows(key, 6).back()["path"], "/api/open/v1/faces/ext:wx-7");
}

// Downloads one photo, repeats the request with several tags, then changes the stored row by hand
// to reach states a save would not produce.
TEST_F(OpenFaces, ThePhotoDownloadsWithItsTagAndRevalidates) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, rw());
    std::string png = make_png(64, 64);
    Json saved = call("PUT", "/api/open/v1/faces/" + std::to_string(alice), bearer(key), Json{{"photo", base64_encode(png)}}).json();
    std::string path = "/api/open/v1/faces/" + std::to_string(alice) + "/photo";
    auto r = call("GET", path, bearer(key));
    ASSERT_EQ(r.status, 200);
    // The caller gets back the very bytes that were sent, with no new encoding of the picture.
    EXPECT_EQ(r.body, png);
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("cache-control"), "private, max-age=300");
    // The tag is the photo's hash in double quotes, so it changes exactly when the picture does.
    std::string etag = "\"" + saved["photo_sha256"].get<std::string>() + "\"";
    EXPECT_EQ(r.header("etag"), etag);
    // Blanks around the tag are ignored, and a match answers without a body.
    auto same = call("GET", path, bearer(key, {{"If-None-Match", "  " + etag + " "}}));
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    // Only the plain tag is matched. A weak form or a list that contains it gets the full photo
    // again.
    EXPECT_EQ(call("GET", path, bearer(key, {{"If-None-Match", "W/" + etag}})).status, 200);
    EXPECT_EQ(call("GET", path, bearer(key, {{"If-None-Match", etag + ", \"x\""}})).status, 200);

    // A stored text without the data URL prefix is decoded whole; a bad media type becomes JPEG.
    exec("UPDATE ruvodev_native.user_face_profiles SET face_photo_data = " + sql_text(base64_encode(png)) +
         ", photo_mime = E'image/png\\x01' WHERE user_id = " + std::to_string(alice));
    auto plain = call("GET", path, bearer(key));
    EXPECT_EQ(plain.body, png);
    // The stored type ends with a control character, so it is not passed on in the header.
    EXPECT_EQ(plain.header("content-type"), "image/jpeg");
    exec("UPDATE ruvodev_native.user_face_profiles SET face_photo_data = 'data:image/png;base64,@@' WHERE user_id = " +
         std::to_string(alice));
    // The prefix is intact but the rest is not base64, which gives an error of its own and not the
    // one for a missing photo.
    EXPECT_EQ(call("GET", path, bearer(key)).body, open_error("PHOTO_CORRUPT", "照片解码失败"));
    call("DELETE", "/api/open/v1/faces/" + std::to_string(alice), bearer(key));
    // The profile row still exists as a tombstone, yet the download treats it as having no photo.
    EXPECT_EQ(call("GET", path, bearer(key)).body, open_error("FACE_NOT_FOUND", "该员工暂无有效人脸照片"));
    EXPECT_EQ(call("GET", "/api/open/v1/faces/ghost/photo", bearer(key)).json()["code"], "USER_NOT_FOUND");
    // A key that may save faces cannot download them without the read scope.
    ApiKey writer = insert_key(org, {.scopes = {"faces:write"}});
    EXPECT_EQ(call("GET", path, bearer(writer)).json()["code"], "INSUFFICIENT_SCOPE");
}

}  // namespace
}  // namespace tessaro::testing
