// The routes on one user's face photo, the quality verdicts, the library summary and the recognition
// events, through the real server.
#include "lcd_face/face_server.hpp"

#include "core/encoding.hpp"
#include "core/sha256.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// The tests of UserFaces share organisation 1101, so its audit trail grows from one test to the
// next. Assertions on it therefore search for entries with the user's own id instead of comparing
// the whole text.
constexpr int kOrg = 1101;
constexpr int kOtherOrg = 1102;

class UserFaces : public FaceRoutes {
protected:
    // These accounts are made once for the suite. Managing other people's photos takes both rule
    // 30 and a scope above 0: scopes 2 and 1 pass with it, while rule 31 with scope 2 and rule 30
    // with scope 0 are refused.
    static void SetUpTestSuite() {
        admin_ = manager(kOrg, "30", 2);
        department_head_ = manager(kOrg, "30", 1);
        without_rule_ = manager(kOrg, "31", 2);
        member_level_ = manager(kOrg, "30", 0);
    }
    static HttpResult upload(int as, int user, const json& body) {
        return console_of(as).send("POST", "/api/users/" + std::to_string(user) + "/face", body);
    }
    // Fields in extra are merged last, so they can add to the body or replace photo_data itself.
    // The data URL names image/png whatever the bytes are.
    static HttpResult upload_photo(int as, int user, const std::string& png, const json& extra = json::object()) {
        json body{{"photo_data", data_url("image/png", png)}};
        body.update(extra);
        return upload(as, user, body);
    }
    // Each call opens a new session for the account and puts its cookie before the extra headers.
    static HttpResult fetch(int as, int user, const std::string& query = "", const HeaderList& headers = {}) {
        HeaderList h = with_cookie(insert_session(db(), as));
        h.insert(h.end(), headers.begin(), headers.end());
        return client().get("/api/users/" + std::to_string(user) + "/face/photo" + query, h);
    }
    static inline int admin_ = 0, department_head_ = 0, without_rule_ = 0, member_level_ = 0;
};

// The same plain member appears in both halves: allowed to upload, read and delete their own
// photo, then refused all three on a colleague's.
TEST_F(UserFaces, OwnPhotoNeedsNoRuleAndOthersNeedTheManagementRule) {
    int self = member(kOrg, "face.self");
    int target = member(kOrg, "face.target");
    ASSERT_EQ(upload_photo(self, self, face_png()).status, 200);
    EXPECT_EQ(fetch(self, self).status, 200);
    EXPECT_EQ(console_of(self).send("DELETE", "/api/users/" + std::to_string(self) + "/face", json::object()).status, 200);

    // The refusal must come from the permission check alone, so the target is a live account of
    // the same organisation and the photo is valid.
    for (int refused : {self, without_rule_, member_level_}) {
        auto r = upload_photo(refused, target, face_png());
        EXPECT_EQ(r.status, 403) << refused;
        EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
        EXPECT_EQ(fetch(refused, target).status, 403);
        EXPECT_EQ(console_of(refused).send("DELETE", "/api/users/" + std::to_string(target) + "/face", json::object()).status,
                  403);
    }
    EXPECT_EQ(upload_photo(department_head_, target, face_png()).status, 200);
    // Variant 1 changes the digest, so this upload replaces the department head's photo instead of
    // repeating it.
    EXPECT_EQ(upload_photo(admin_, target, face_png(64, 64, 1)).status, 200);
    // Without a session, the sign-in answer.
    EXPECT_EQ(client().get("/api/users/" + std::to_string(target) + "/face/photo").status, 401);
}

TEST_F(UserFaces, UploadAnswersTheStoredPhotoAndKeepsTheRevisionForTheSamePhoto) {
    int user = member(kOrg, "face.upload");
    std::string png = face_png(80, 96);
    // The word is trimmed before it is looked up. The score 0.75 is exact in binary, so it reads
    // back from the database as the same text.
    auto first = upload_photo(admin_, user, png, {{"quality_status", " ready "}, {"quality_score", 0.75}});
    ASSERT_EQ(first.status, 200) << first.body;
    json answer = first.json();
    EXPECT_EQ(answer["user_id"], user);
    EXPECT_EQ(answer["photo_sha256"], sha256_hex(png));
    EXPECT_EQ(answer["width"], 80);
    EXPECT_EQ(answer["height"], 96);
    EXPECT_EQ(answer["quality_status"], "ready");
    EXPECT_EQ(answer["source"], "manual");
    // The revision is compared as text because profile returns the column as a string.
    EXPECT_EQ(std::to_string(answer["rev"].get<std::int64_t>()), profile(kOrg, user, "rev"));
    EXPECT_EQ(profile(kOrg, user, "quality_status || '|' || quality_score || '|' || source"), "ready|0.75|manual");
    EXPECT_EQ(db().scalar("SELECT avatar_data FROM ruvodev_native.user_avatars WHERE user_id = " + std::to_string(user)),
              data_url("image/png", png));

    // "Ready" fails the case-sensitive lookup and becomes "unverified". For an unchanged photo
    // that does not overwrite a verdict already stored, so the row keeps "ready".
    auto again = upload_photo(admin_, user, png, {{"quality_status", "Ready"}});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["rev"], answer["rev"]);
    EXPECT_EQ(again.json()["quality_status"], "unverified");  // the answer's word, whatever was kept
    EXPECT_EQ(profile(kOrg, user, "quality_status"), "ready");
    EXPECT_NE(audit(kOrg).find("users.face_upload:" + std::to_string(user)), std::string::npos);
}

// A deleted account, one of another organisation and an id that does not exist get the same 404
// and text, so the caller cannot tell them apart.
TEST_F(UserFaces, UploadRefusals) {
    int user = member(kOrg, "face.refusals");
    int deleted = member(kOrg, "face.deleted", "", 1);
    int foreign = member(kOtherOrg, "face.foreign");
    struct Case {
        int target;
        json body;
        int status;
        std::string message;
    };
    std::vector<Case> cases = {
        {user, {{"photo_data", data_url("image/gif", "GIF89a" + std::string(40, '\0'))}}, 400, "仅支持 JPG、PNG 或 WebP 格式图片"},
        {user, {{"photo_data", data_url("image/png", face_png(63, 500))}}, 400, "图片分辨率过低（至少 64×64 像素）"},
        {user, {{"photo_data", "data:image/png,abc"}}, 400, "图片数据格式无效（需 Base64 Data URL）"},
        {user, {{"photo_data", "   "}}, 400, "请先选择人脸照片"},
        {deleted, {{"photo_data", data_url("image/png", face_png())}}, 404, "用户不存在或已删除"},
        {foreign, {{"photo_data", data_url("image/png", face_png())}}, 404, "用户不存在或已删除"},
        {999999, {{"photo_data", data_url("image/png", face_png())}}, 404, "用户不存在或已删除"},
    };
    for (const auto& c : cases) {
        auto r = upload(admin_, c.target, c.body);
        // The dump is cut to 80 characters because a body can hold a whole encoded photo.
        EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 80);
        EXPECT_EQ(r.body, error_body(c.message));
    }
    // A refused upload must leave no trace in either table, since the store writes the avatar
    // along with the profile.
    for (int t : {deleted, foreign}) {
        EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.user_face_profiles WHERE user_id = " + std::to_string(t)), "0");
        EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.user_avatars WHERE user_id = " + std::to_string(t)), "0");
    }
    // An id that is not a number is refused with 400, even for an administrator.
    EXPECT_EQ(client().request("POST", "/api/users/x/face", with_cookie(insert_session(db(), admin_), true), "{}").status, 400);
}

TEST_F(UserFaces, DeleteTurnsThePhotoIntoATombstoneAndAlwaysAudits) {
    int user = member(kOrg, "face.delete");
    auto url = "/api/users/" + std::to_string(user) + "/face";
    // Deleting where there is no photo is a success with "deleted" false, and it is audited too,
    // as the end of this test shows.
    auto none = console_of(admin_).send("DELETE", url, json::object());
    ASSERT_EQ(none.status, 200);
    EXPECT_EQ(none.body, R"({"deleted":false,"user_id":)" + std::to_string(user) + "}");
    ASSERT_EQ(upload_photo(admin_, user, face_png()).status, 200);
    std::string rev = profile(kOrg, user, "rev");
    auto deleted = console_of(admin_).send("DELETE", url, json::object());
    EXPECT_EQ(deleted.json()["deleted"], true);
    // Joining with || turns booleans into "true" or "false", unlike concat_ws. One NULL among the
    // parts would make the whole result NULL.
    EXPECT_EQ(profile(kOrg, user, "quality_status || '|' || (deleted_at IS NOT NULL) || '|' || (rev > " + rev + ")"),
              "consent_revoked|true|true");
    EXPECT_NE(db().scalar("SELECT avatar_data FROM ruvodev_native.user_avatars WHERE user_id = " + std::to_string(user)), "");
    std::string actions = audit(kOrg);
    std::string once = "users.face_delete:" + std::to_string(user);
    // The three entries must be adjacent and in this order: the empty deletion, the upload, the
    // real deletion. Another audited request in this organisation between them would break the
    // match.
    EXPECT_NE(actions.find(once + ",users.face_upload:" + std::to_string(user) + "," + once), std::string::npos) << actions;
}

TEST_F(UserFaces, PhotoAnswersTheBytesWithTheirTagAndTheAvatarOnlyWhenAsked) {
    int user = member(kOrg, "face.photo");
    // The two messages differ because the fallback changes which picture is missed: the face photo
    // without it, the avatar with it.
    EXPECT_EQ(fetch(admin_, user).body, error_body("该用户尚未录入人脸底图"));
    EXPECT_EQ(fetch(admin_, user, "?fallback=avatar").body, error_body("该用户尚未上传头像"));

    std::string png = face_png(70, 70);
    ASSERT_EQ(upload_photo(admin_, user, png).status, 200);
    auto photo = fetch(admin_, user);
    ASSERT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body, png);
    // The quotes are part of the tag. The digest is that of the raw photo, so it equals the
    // photo_sha256 that the upload answers.
    std::string tag = "\"face-" + sha256_hex(png) + "\"";
    EXPECT_EQ(photo.header("etag"), tag);
    EXPECT_EQ(photo.header("content-type"), "image/png");
    EXPECT_EQ(photo.header("cache-control"), "private, max-age=3600");
    // Blanks around the header's value are ignored. A match sends the tag again but no body.
    auto same = fetch(admin_, user, "", {{"If-None-Match", "  " + tag + " "}});
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.header("etag"), tag);
    // The comparison is case-sensitive, so the upper-case tag counts as another photo and the
    // bytes are sent in full.
    std::string upper = tag;
    // std::toupper needs a value in the range of unsigned char, hence the inner cast; a negative
    // char would be undefined behaviour.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(fetch(admin_, user, "", {{"If-None-Match", upper}}).status, 200);

    // After the deletion only the avatar is left, and only when asked for it.
    console_of(admin_).send("DELETE", "/api/users/" + std::to_string(user) + "/face", json::object());
    // The fallback word has to be exactly "avatar"; another value is ignored and gives the same
    // answer as no query.
    EXPECT_EQ(fetch(admin_, user, "?fallback=yes").body, error_body("该用户尚未录入人脸底图"));
    auto avatar = fetch(admin_, user, "?fallback=avatar");
    ASSERT_EQ(avatar.status, 200);
    EXPECT_EQ(avatar.body, png);
    EXPECT_EQ(avatar.header("content-type"), "image/png");
    // This digest is taken over the stored data URL text, unlike the tag of a face photo, which
    // digests the decoded bytes.
    EXPECT_EQ(avatar.header("etag"), "\"avatar-" + sha256_hex(data_url("image/png", png)) + "\"");

    // An avatar of bare Base64 is served as JPEG; one that does not decode fails.
    db().exec("UPDATE ruvodev_native.user_avatars SET avatar_data = '" + encoding::base64_encode(png) +
              "' WHERE user_id = " + std::to_string(user));
    // The bytes are still a PNG, so the type of an avatar comes from its prefix or the default and
    // not from its content.
    EXPECT_EQ(fetch(admin_, user, "?fallback=avatar").header("content-type"), "image/jpeg");
    db().exec("UPDATE ruvodev_native.user_avatars SET avatar_data = 'data:image/png;base64,@@@' WHERE user_id = " +
              std::to_string(user));
    auto broken = fetch(admin_, user, "?fallback=avatar");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, error_body("照片解码异常"));
}

TEST_F(UserFaces, QualityBatchAppliesVerdictsToTheJudgedPhotoOnly) {
    int a = member(kOrg, "face.qa");
    int b = member(kOrg, "face.qb");
    // The variants give the two photos different digests, which the last item of the batch needs
    // to name the wrong one.
    std::string pa = face_png(64, 64, 21), pb = face_png(64, 64, 22);
    ASSERT_EQ(upload_photo(admin_, a, pa, {{"quality_score", 0.5}}).status, 200);
    ASSERT_EQ(upload_photo(admin_, b, pb).status, 200);
    std::string rev_a = profile(kOrg, a, "rev");
    // Account 0 stands for the administrator, so a call names an account just when it needs
    // another one.
    auto send = [&](const json& items, int as = 0) {
        return console_of(as ? as : admin_).send("POST", "/api/users/faces/quality-batch", {{"items", items}});
    };
    // One of the four items counts. The second has no valid user, the third an unknown word
    // because of its capitals, and the fourth carries the digest of the other user's photo. Such
    // items are passed over without failing the batch, and the blanks in the first are trimmed.
    auto r = send({{{"user_id", a}, {"quality_status", " no_face "}, {"photo_sha256", " " + sha256_hex(pa) + " "},
                    {"error_reason", " 无人脸 "}},
                   {{"user_id", 0}, {"quality_status", "ready"}, {"photo_sha256", sha256_hex(pb)}},
                   {{"user_id", b}, {"quality_status", "READY"}, {"photo_sha256", sha256_hex(pb)}},
                   {{"user_id", b}, {"quality_status", "ready"}, {"photo_sha256", sha256_hex(pa)}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"updated":1})");
    // The score is kept because the item brought none, and the revision stays because the photo
    // did not change.
    EXPECT_EQ(profile(kOrg, a, "quality_status || '|' || quality_score || '|' || error_reason || '|' || rev"),
              "no_face|0.5|无人脸|" + rev_a);
    EXPECT_EQ(profile(kOrg, b, "quality_status"), "unverified");

    json many = json::array();
    for (int i = 0; i < 201; ++i) many.push_back({{"user_id", a}, {"quality_status", "ready"}, {"photo_sha256", "x"}});
    EXPECT_EQ(send(many).body, error_body("单批质检提交须为 1 至 200 条"));
    EXPECT_EQ(send(json::array()).body, error_body("单批质检提交须为 1 至 200 条"));
    // Dropping one item leaves 200, the largest batch allowed. It is accepted but updates nothing,
    // as "x" is not the digest of the stored photo.
    many.erase(many.begin());
    EXPECT_EQ(send(many).body, R"({"updated":0})");
    // Judging needs the management rule even for one's own photo, unlike uploading.
    EXPECT_EQ(send({{{"user_id", a}, {"quality_status", "ready"}, {"photo_sha256", sha256_hex(pa)}}}, a).status, 403);
    // Without a digest the verdict cannot be tied to a photo, so the request is refused as
    // malformed instead of being counted as skipped.
    EXPECT_EQ(send({{{"user_id", a}, {"quality_status", "ready"}}}).status, 422);
}

// The views answer for a whole organisation, so these tests use organisation numbers of their own;
// accounts or events left by other tests would change the totals.
class FaceLibraryViews : public FaceRoutes {};

TEST_F(FaceLibraryViews, SummaryCountsAccountsByPhotoStateAndSource) {
    constexpr int org = 1103, empty_org = 1104;
    int admin = manager(org, "30", 2);
    auto summary = [&](int as) { return console_of(as).get("/api/users/faces/summary"); };
    // An organisation of the caller alone, who has no photo.
    int empty_admin = manager(empty_org, "30", 2);

    std::vector<int> users;
    for (int i = 0; i < 7; ++i) users.push_back(member(org, "sum" + std::to_string(i)));
    int gone = member(org, "sum.gone", "", 1);
    // The rows are written directly because the test needs chosen revisions and states, including
    // a source outside the four that the summary lists.
    auto store = [&](int user, const std::string& status, const std::string& source, bool deleted, int rev) {
        db().exec("INSERT INTO ruvodev_native.user_face_profiles (user_id, org_num, source, photo_sha256, face_photo_data, "
                  "rev, quality_status, deleted_at) VALUES (" + std::to_string(user) + ", " + std::to_string(org) + ", '" +
                  source + "', 'x', " + (deleted ? "''" : "'data:image/png;base64,AAAA'") + ", " + std::to_string(rev) +
                  ", '" + status + "', " + (deleted ? "now()" : "NULL") + ")");
    };
    store(users[0], "ready", "manual", false, 10);
    store(users[1], "unverified", "batch_import", false, 11);
    store(users[2], "bad_pose", "oauth_backfill", false, 12);
    store(users[3], "consent_revoked", "platform_sync", false, 13);
    store(users[4], "ready", "open_api", false, 14);
    store(users[5], "consent_revoked", "manual", true, 900000001);  // a tombstone
    store(gone, "ready", "manual", false, 900000002);               // a deleted account counts nowhere
    auto r = summary(admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // The total of 8 is the administrator and the seven members. Missing are the administrator,
    // the tombstone and the member without a row. The live consent_revoked photo counts in the
    // total and under its source but in no state, so the states add up to 7. The open_api photo is
    // ready but appears under no source. The revision is the highest one, tombstones included,
    // while the deleted account's higher number is ignored.
    EXPECT_EQ(r.json(), json::parse(R"({"total":8,"ready":2,"unverified":1,"failed":1,"missing":3,
        "sources":{"manual":1,"batch_import":1,"oauth_backfill":1,"platform_sync":1},"rev":900000001})"));
    EXPECT_EQ(summary(empty_admin).json(), json::parse(R"({"total":1,"ready":0,"unverified":0,"failed":0,"missing":1,
        "sources":{"manual":0,"batch_import":0,"oauth_backfill":0,"platform_sync":0},"rev":0})"));
    EXPECT_EQ(summary(users[0]).status, 403);
    // This adds an account to the organisation, so it has to come after the counts.
    EXPECT_EQ(summary(manager(org, "30", 0)).status, 403);
}

TEST_F(FaceLibraryViews, EventsListTheNewestHundredWithTheirNames) {
    constexpr int org = 1105;
    int admin = manager(org, "30", 1);
    auto events = [&] { return console_of(admin).get("/api/reports/face-events"); };
    ASSERT_EQ(events().body, R"({"items":[]})");

    int room = insert_room(db(), {.org_num = org, .name = "前台"});
    int foreign_room = insert_room(db(), {.org_num = 1106, .name = "别家"});
    int named = member(org, "ev.named", "王五");
    // The names fall back in steps: real name, then nickname, then username. An empty real name is
    // passed over here just as the NULL one below is.
    int nick = insert_account(db(), {.org_num = org, .username = "ev.nick", .real_name = ""});
    db().exec("UPDATE vorn_common.think_admin SET nickname = '小李' WHERE id = " + std::to_string(nick));
    int plain = insert_account(db(), {.org_num = org, .username = "ev.plain", .real_name = std::nullopt});
    int foreign = member(1106, "ev.foreign", "外人");
    // The bulk rows carry room 0 and no matched user, so an event without either must still be
    // listed.
    db().exec("INSERT INTO ruvodev_native.face_recognition_events (event_uuid, org_num, device_id, room_id, outcome) "
              "SELECT 'bulk-' || n, " + std::to_string(org) + ", 1, 0, 'door_only' FROM generate_series(1, 146) n");
    // matched and scores are pasted into the statement as SQL; scores has to hold three values,
    // for similarity, margin and liveness. The four events share one created_at, so their order in
    // the answer follows their insertion and not their time.
    auto insert = [&](const std::string& uuid, int room_id, const std::string& matched, const std::string& scores) {
        db().exec("INSERT INTO ruvodev_native.face_recognition_events (event_uuid, org_num, device_id, room_id, "
                  "matched_user_id, entry_id, model_id, outcome, similarity, margin, liveness_score, client_latency_ms, "
                  "created_at) VALUES ('" + uuid + "', " + std::to_string(org) + ", 7, " + std::to_string(room_id) + ", " +
                  matched + ", NULL, 'm1', 'signed_in', " + scores + ", 120, '2026-03-01 08:00:00.6+08')");
    };
    // NaN and Infinity have no form in JSON, so both must be answered as null.
    insert("named", room, std::to_string(named), "0.83, 'NaN', 'Infinity'");
    insert("nick", foreign_room, std::to_string(nick), "NULL, 0.5, 1");
    insert("plain", room, std::to_string(plain), "NULL, NULL, NULL");
    insert("foreign", room, std::to_string(foreign), "NULL, NULL, NULL");
    db().exec("INSERT INTO ruvodev_native.face_recognition_events (event_uuid, org_num, device_id, room_id, outcome) "
              "VALUES ('elsewhere', 1106, 1, 0, 'signed_in')");

    auto r = events();
    ASSERT_EQ(r.status, 200) << r.body;
    auto items = r.json()["items"];
    // The organisation has 150 events. The four inserted singly come first, so items[4] is
    // bulk-146 and items[99] is bulk-51. The event of organisation 1106 was inserted last and
    // would lead the list if it leaked in.
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items[0]["event_uuid"], "foreign");
    // The id of a matched account from another organisation is still answered, but its name is
    // withheld, as is the name of a foreign room.
    EXPECT_EQ(items[0]["user_name"], "");
    EXPECT_EQ(items[0]["matched_user_id"], foreign);
    EXPECT_EQ(items[1]["user_name"], "ev.plain");
    EXPECT_EQ(items[2]["user_name"], "小李");
    EXPECT_EQ(items[2]["room_name"], "");
    EXPECT_EQ(items[2]["margin"], 0.5);
    json first = items[3];
    // The keys come out in alphabetical order, so the text can be compared whole. The time
    // 08:00:00.6 at +08 is 1772323200.6 and is rounded up to 1772323201. The similarity shows 0.83
    // as the nearest single-precision value, widened to double.
    EXPECT_EQ(first.dump(), R"({"client_latency_ms":120,"created_at":1772323201,"device_id":7,"entry_id":null,"event_uuid":"named",)"
                            R"("id":)" + std::to_string(first["id"].get<std::int64_t>()) +
                                R"(,"liveness_score":null,"margin":null,"matched_user_id":)" + std::to_string(named) +
                                R"(,"model_id":"m1","outcome":"signed_in","room_id":)" + std::to_string(room) +
                                R"(,"room_name":"前台","similarity":0.8299999833106995,"user_name":"王五"})");
    EXPECT_EQ(items[99]["event_uuid"], "bulk-51");  // of the 146 older ones only the newest 96 fit
    EXPECT_EQ(console_of(member(org, "ev.member")).get("/api/reports/face-events").status, 403);
}

}  // namespace
}  // namespace tessaro::testing
