// POST /api/users/import through the real server: the checks before any work, the row-version match,
// the role tests, photos, and a roster that goes out through the export and comes back unchanged.
#include "users/workbook_server.hpp"

#include <future>

#include <pqxx/pqxx>

#include "core/encoding.hpp"
#include "core/xml/xml_events.hpp"
#include "core/zip/zip_reader.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// The route checks compare whole response bodies, so a changed message, key order or space in the
// server's answer fails these tests as surely as a wrong status.
constexpr const char* kRoute = "/api/users/import";
constexpr const char* kPassword = "Initial-Pass-2026";

// Fixture for the import route. It works in organisation 33 instead of the shared 31, so its
// account counts and audit rows take in nothing that other suites write to the shared
// organisation. The role, department and account ids are filled once for the suite, and the tests
// share the one database, so each test uses login names of its own.
class UserImport : public WorkbookRoutes {
protected:
    static constexpr int kImportOrg = 33;

    // Hides the base function of the same name, so the base has to be called by hand; it returns
    // at once if an earlier suite has already run it. The department and the administrator role
    // must exist before the importer's account, which refers to both.
    static void SetUpTestSuite() {
        WorkbookRoutes::SetUpTestSuite();
        admin_role_33_ = insert_role(db(), {.org_num = kImportOrg, .title = "管理员", .rules = "30", .scope = 2});
        plain_role_ = insert_role(db(), {.org_num = kImportOrg, .title = "一般用户", .rules = "", .scope = 0});
        other_role_ = insert_role(db(), {.org_num = kImportOrg, .title = "访客", .rules = "", .scope = 0});
        // Switched off through status 0. Its rules are as empty as those of the plain role, so a
        // refusal to assign it can only come from the status.
        off_role_ = insert_role(db(), {.org_num = kImportOrg, .title = "停用角色", .rules = "", .scope = 0, .status = 0});
        // Carries rule 61, which the importer's own role (rule 30) does not have. Giving this role
        // to someone, or taking it away, therefore goes beyond what the importer may do.
        beyond_role_ = insert_role(db(), {.org_num = kImportOrg, .title = "审计", .rules = "61", .scope = 0});
        dept_ = insert_department(db(), {.org_num = kImportOrg, .name = "研发中心"});
        importer_ = member("importer", admin_role_33_, dept_, kImportOrg);
    }

    // Builds a complete row for a new account. The entries of extra are merged last: a key already
    // present is replaced and a new one, such as user_num, is added. The username goes into the
    // real name as given, blanks included, which matters for the trimming test.
    static json row(const std::string& username, const json& extra = json::object()) {
        json r{{"username", username}, {"real_name", "成员 " + username}, {"card", ""}, {"phone", ""},
               {"email", ""},          {"english_name", ""},               {"department", dept_}, {"role", plain_role_}};
        r.update(extra);
        return r;
    }
    // The row that updates an existing account, with the version its preview read.
    static json update_row(int user, const json& extra = json::object()) {
        // Starts from the stored login name, so the row agrees with the account it updates.
        // Everything else has the defaults of row(): the real name becomes "成员 " plus the login
        // name, and the role is plain_role_ unless extra says otherwise, which for an account with
        // another role is a role change.
        json r = row(db().scalar("SELECT username FROM vorn_common.think_admin WHERE id = " + std::to_string(user)),
                     {{"existing", user}, {"version", version_of(user)}});
        // Merged after version and existing, so a test can pass a wrong version or another
        // account's id on purpose.
        r.update(extra);
        return r;
    }
    // Reads the version at the moment of the call. A test that alters the account by SQL has to do
    // so before it builds the row, or the row carries the version from before that change.
    static std::string version_of(int user) {
        return db().scalar("SELECT import_version FROM ruvodev_native.v_users_directory WHERE id = " + std::to_string(user));
    }
    // Sends as the importer when as is 0. Each call opens a new session for the acting user, so
    // session counts are taken on other accounts than the sender's.
    static HttpResult send(const json& body, int as = 0) { return console_of(as ? as : importer_).send("POST", kRoute, body); }
    // expr is pasted into the statement as SQL, so it may be a column, a concatenation or a
    // coalesce that makes NULL visible as text.
    static std::string field(int user, const std::string& expr) {
        return db().scalar("SELECT " + expr + " FROM vorn_common.think_admin WHERE id = " + std::to_string(user));
    }
    static std::string id_of(const std::string& username) {
        return db().scalar("SELECT id FROM vorn_common.think_admin WHERE org_num = 33 AND username = " + sql_text(username) +
                           " AND is_delete = 0");
    }
    // Counts deleted accounts too, unlike id_of, so an account that was created and then marked as
    // deleted would still show up as a difference.
    static std::string count_accounts() {
        return db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE org_num = 33");
    }

    // Static because GoogleTest builds a new fixture object for each test, while these ids must
    // last for the whole suite.
    static inline int admin_role_33_ = 0, plain_role_ = 0, other_role_ = 0, off_role_ = 0, beyond_role_ = 0;
    static inline int dept_ = 0, importer_ = 0;
};

// One batch with a new account full of padded values, an update and a minimal new account, checked
// in the stored columns, the sessions and the audit trail.
TEST_F(UserImport, CreatesAndUpdatesInOneBatch) {
    int existing = member("imp.existing", plain_role_, dept_, kImportOrg);
    // Gives the account a number to lose: the row below sends an empty user_num, and without a
    // stored value its being kept could not be seen.
    db().exec("UPDATE vorn_common.think_admin SET user_num = 'KEEP' WHERE id = " + std::to_string(existing));
    std::string token = insert_session(db(), existing);
    // The rows go out as new, existing, plain, while the audit check below expects existing, new,
    // plain. The order therefore has to come from sorting by login name and not from the request.
    auto r = send({{"password", kPassword},
                   {"rows",
                    {row(" imp.new ", {{"card", " 77 "}, {"phone", "139"}, {"email", "n@example.com"}, {"english_name", "New"},
                                      {"user_num", "N-1"}}),
                     update_row(existing, {{"real_name", "改名"}, {"user_num", ""}, {"card", "88"}}),
                     row("imp.plain")}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"created":2,"faces_imported":0,"updated":1})");
    std::string created = id_of("imp.new");
    // Stops here when the account was not created, because std::stoi further down throws on an
    // empty text.
    ASSERT_FALSE(created.empty());
    // Shows the trimming: " imp.new " is stored as "imp.new" and " 77 " as "77". The real name was
    // sent as "成员 " plus " imp.new ", so both inner blanks stay and only the last one goes. A
    // single NULL among these columns would make the whole || chain NULL, so the check also proves
    // that each of them is set, oid to an empty text.
    EXPECT_EQ(db().scalar("SELECT real_name || '|' || nickname || '|' || card || '|' || phone || '|' || email || '|' || "
                          "\"englishName\" || '|' || user_num || '|' || resetting_code || '|' || groupid || '|' || "
                          "department_id || '|' || oid FROM vorn_common.think_admin WHERE id = " + created),
              "成员  imp.new|成员  imp.new|77|139|n@example.com|New|N-1|1|" + std::to_string(plain_role_) + "|" +
                  std::to_string(dept_) + "|");
    // A bcrypt hash with cost 12, so the password is not stored as sent.
    EXPECT_TRUE(field(std::stoi(created), "password").starts_with("$2b$12$"));
    EXPECT_EQ(field(std::stoi(id_of("imp.plain")), "coalesce(user_num, 'NULL')"), "NULL");  // not written on new rows
    // The update keeps the stored employee number for an empty one, and the sessions while the role stays.
    EXPECT_EQ(field(existing, "real_name || '|' || card || '|' || user_num"), "改名|88|KEEP");
    // The session was inserted before the import. A change of role would have removed it, as the
    // test of role changes shows.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.sessions WHERE uid = " + std::to_string(existing)), "1");
    // One audit row per account, in login-name order.
    EXPECT_NE(audit_rows(kImportOrg).find("users.import:" + std::to_string(existing) + ",users.import:" + created +
                                          ",users.import:" + id_of("imp.plain")),
              std::string::npos);
}

// Sends batches that must be refused as a whole, then a sender without the right, then a body with
// missing fields. The unchanged account count shows that no refused batch left an account behind.
TEST_F(UserImport, RefusesABatchBeforeAnyWork) {
    std::string before = count_accounts();
    struct Case {
        json body;
        int status;
        std::string message;
    };
    // Names are compared after trimming and without regard to case, so "imp.dup" and " IMP.DUP "
    // are duplicates, and a real name of two blanks counts as empty. A missing password for a new
    // account gives the general message, while one that is present but too short (5 characters) or
    // too long (73 bytes) gives the password message.
    std::vector<Case> cases{
        {{{"rows", json::array()}, {"password", kPassword}}, 400, "请检查提交的内容"},
        {{{"rows", {row("imp.dup"), row(" IMP.DUP ")}}, {"password", kPassword}}, 400, "文件中有重复登录账号"},
        {{{"rows", {row("imp.x", {{"real_name", "  "}})}}, {"password", kPassword}}, 400, "请检查提交的内容"},
        {{{"rows", {row("imp.x", {{"phone", std::string(21, '1')}})}}, {"password", kPassword}}, 400, "请检查提交的内容"},
        {{{"rows", {row("bad\x01name")}}, {"password", kPassword}}, 400, "请检查提交的内容"},
        {{{"rows", {row("imp.x")}}}, 400, "请检查提交的内容"},
        {{{"rows", {row("imp.x")}}, {"password", "short"}}, 400, "新账号初始密码须至少 10 个字符且不超过 72 字节"},
        {{{"rows", {row("imp.x")}}, {"password", std::string(73, 'p')}}, 400, "新账号初始密码须至少 10 个字符且不超过 72 字节"},
    };
    for (const auto& c : cases) {
        auto r = send(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.body, error_body(c.message)) << c.body.dump();
    }
    // Has to come before the next member() call, which adds an account to the same organisation.
    EXPECT_EQ(count_accounts(), before);
    int no_rule = member("imp.norule", plain_role_, dept_, kImportOrg);
    // The sender's role has no rules, so a batch that is otherwise valid is refused with 403.
    auto r = send({{"rows", {row("imp.y")}}, {"password", kPassword}}, no_rule);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    // Sent as raw text because row() would fill in the other fields. A row with nothing but a
    // username gets 422, not the 400 of a field with a bad value.
    r = console_of(importer_).send_text("POST", kRoute, R"({"rows":[{"username":"x"}]})", "application/json");
    EXPECT_EQ(r.status, 422);
}

// A password is needed for new accounts only, so a batch of updates passes without one and does
// not look at the length of one that is sent.
TEST_F(UserImport, UpdatesNeedNoPasswordEvenAnInvalidOne) {
    int user = member("imp.nopw", plain_role_, dept_, kImportOrg);
    // The null entry stands for leaving the key out of the body, not for sending a null.
    for (const json& password : {json(nullptr), json("short")}) {
        // update_row is called in each pass because the first one changes the real name; the
        // second needs the version as it is after that. A braced list of objects becomes a JSON
        // array even with one row, since nlohmann makes an object only from pairs that begin with
        // a string.
        json body{{"rows", {update_row(user)}}};
        if (!password.is_null()) body["password"] = password;
        auto r = send(body);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, R"({"created":0,"faces_imported":0,"updated":1})");
    }
}

// Each bad row travels with a good new account that sorts before it by login name, so a batch that
// was applied row by row would leave that account behind.
TEST_F(UserImport, ARowThatNoLongerMatchesItsPreviewStopsTheWholeBatch) {
    int user = member("imp.version", plain_role_, dept_, kImportOrg);
    int taken = member("imp.taken", plain_role_, dept_, kImportOrg);
    std::string before = count_accounts();
    // In turn: a version that does not match, no version, the name and version of one account
    // under the id of another, and a new account whose name is taken in a different case. The
    // answer is the same 409 for all four.
    std::vector<json> rows{
        update_row(user, {{"version", "0"}}),
        update_row(user, {{"version", nullptr}}),
        update_row(user, {{"existing", taken}}),
        row("IMP.TAKEN"),
    };
    for (const auto& bad : rows) {
        auto r = send({{"rows", {row("imp.a.new"), bad}}, {"password", kPassword}});
        EXPECT_EQ(r.status, 409) << bad.dump();
        EXPECT_EQ(r.body, error_body("账号已被使用或记录已变化，请重新载入导入预览"));
    }
    EXPECT_EQ(count_accounts(), before);
    // member() stores the login name as the real name, while the refused updates would have
    // written "成员 imp.version".
    EXPECT_EQ(field(user, "real_name"), "imp.version");
}

// A change of role is tested on both sides: the actor must be able to give the new role and must
// also be in range of the old one. The actor's own account and built-in accounts cannot change
// role here.
TEST_F(UserImport, RoleChangesStayWithinWhatTheActorMayGive) {
    // Keeping the role skips every role test, also for the actor's own account and a built-in one.
    int builtin = member("imp.builtin", plain_role_, dept_, kImportOrg);
    db().exec("UPDATE vorn_common.think_admin SET default_code = 1 WHERE id = " + std::to_string(builtin));
    // The importer's row names its present role, because the plain_role_ default would count as a
    // change. The built-in account already has the default.
    auto r = send({{"rows", {update_row(importer_, {{"role", admin_role_33_}}), update_row(builtin)}}});
    EXPECT_EQ(r.status, 200) << r.body;

    struct Case {
        int user;
        int role;
        int status;
        std::string message;
    };
    int plain = member("imp.role", plain_role_, dept_, kImportOrg);
    // The first two are refused because of the account, with the general permission message,
    // although both target roles could be given to others. The last two use an ordinary account
    // and are refused because of the role, with a message of their own.
    std::vector<Case> cases{
        {importer_, plain_role_, 403, "当前账号没有此权限"},
        {builtin, other_role_, 403, "当前账号没有此权限"},
        {plain, off_role_, 403, "导入包含不可分配的角色"},
        {plain, beyond_role_, 403, "导入包含不可分配的角色"},
    };
    for (const auto& c : cases) {
        r = send({{"rows", {update_row(c.user, {{"role", c.role}})}}});
        EXPECT_EQ(r.status, c.status) << c.user << " " << c.role;
        EXPECT_EQ(r.body, error_body(c.message));
    }
    // The role test also holds for a new account, not just for a change on an existing one.
    r = send({{"rows", {row("imp.offrole", {{"role", off_role_}})}}, {"password", kPassword}});
    EXPECT_EQ(r.body, error_body("导入包含不可分配的角色"));

    // Away from a switched-off role the actor could give: allowed, and the account is signed out.
    int parked = member("imp.parked", off_role_, dept_, kImportOrg);
    // Without this session the count of 0 below would hold even if nobody were signed out.
    insert_session(db(), parked);
    r = send({{"rows", {update_row(parked, {{"role", other_role_}})}}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(field(parked, "groupid"), std::to_string(other_role_));
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.sessions WHERE uid = " + std::to_string(parked)), "0");
    // Away from a role beyond the actor's range: refused.
    int beyond = member("imp.beyond", beyond_role_, dept_, kImportOrg);
    // The target is the role that was accepted for the parked account just above, so the refusal
    // can only come from the role being left.
    r = send({{"rows", {update_row(beyond, {{"role", other_role_}})}}});
    EXPECT_EQ(r.body, error_body("导入包含不可分配的角色"));
}

// A photo that fails costs the row its photo but not its account, and faces_imported counts just
// the photos that were stored anew.
TEST_F(UserImport, PhotosThatFailTheRuleAreLeftOutAndEqualOnesAreNotCounted) {
    std::string png = "data:image/png;base64," + encoding::base64_encode(make_png(90, 90));
    // Four new accounts: a 90 by 90 PNG that is taken, bytes with a GIF signature, text that is
    // not base64, and a 20 by 20 PNG. The answer reports four accounts and one photo.
    auto r = send({{"password", kPassword},
                   {"rows",
                    {row("imp.face1", {{"face_photo_data", png}}),
                     row("imp.face2", {{"face_photo_data", encoding::base64_encode("GIF89a-----------")}}),
                     row("imp.face3", {{"face_photo_data", "data:image/png;base64,%%%"}}),
                     row("imp.face4", {{"face_photo_data", encoding::base64_encode(make_png(20, 20))}})}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"created":4,"faces_imported":1,"updated":0})");
    std::string face1 = id_of("imp.face1");
    EXPECT_EQ(db().scalar("SELECT source || '|' || quality_status FROM ruvodev_native.user_face_profiles WHERE user_id = " + face1),
              "batch_import|ready");
    // A photo that was left out leaves no profile row at all, not one with an error status.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.user_face_profiles WHERE user_id IN (" + id_of("imp.face2") +
                          ", " + id_of("imp.face3") + ", " + id_of("imp.face4") + ")"),
              "0");
    // The same photo again: the row is applied, the photo stays as it was.
    std::string rev = db().scalar("SELECT rev FROM ruvodev_native.user_face_profiles WHERE user_id = " + face1);
    // The row also carries a new real name, which proves that it was applied even though
    // faces_imported is 0.
    r = send({{"rows", {update_row(std::stoi(face1), {{"face_photo_data", png}, {"real_name", "再次"}})}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"created":0,"faces_imported":0,"updated":1})");
    // Compared besides the count, because a count of 0 alone would not tell whether the profile
    // row was written again.
    EXPECT_EQ(db().scalar("SELECT rev FROM ruvodev_native.user_face_profiles WHERE user_id = " + face1), rev);
    EXPECT_EQ(field(std::stoi(face1), "real_name"), "再次");
}

TEST_F(UserImport, NewAccountsTakeTheCreationLockBeforeAnyNameLock) {
    // Every creator takes the installation's creation lock and then the name's lock. An import that
    // took a name's lock first and then waited for the creation lock could deadlock with a creator
    // holding the creation lock and waiting for that name.
    pqxx::connection c(db().url());
    // A connection of its own, so these locks belong to another database session than the
    // server's. Transaction-level advisory locks have no unlock call; they last until the commit
    // below.
    pqxx::work holder(c);
    holder.exec("SELECT pg_advisory_xact_lock(202717, 0)");
    // Runs in a second thread because the request does not return while the creation lock is held.
    // Sent from this thread, it would block before the commit that frees it.
    auto import = std::async(std::launch::async, [] {
        return send({{"rows", {row("imp.lockorder")}}, {"password", kPassword}});
    });
    // Gives the import time to reach the creation lock. The check that follows says something only
    // once the import is waiting there, so a much shorter pause would empty it of meaning.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The import waits for the creation lock without holding the name's lock.
    EXPECT_EQ(holder.exec("SELECT pg_try_advisory_xact_lock(202704, hashtext('33:imp.lockorder'))")[0][0].as<bool>(), true);
    // Frees both locks, the creation lock and the name lock that the try call has just taken, and
    // must come before get(), which waits for the import. For the same reason nothing above may
    // return early: the future is destroyed before holder, and its destructor waits for a request
    // that still needs the lock.
    holder.commit();
    auto r = import.get();
    EXPECT_EQ(r.status, 200) << r.body;
}

// The cell texts of each data row of an exported roster, as the browser reads them.
std::vector<std::vector<std::string>> roster_cells(const std::string& workbook) {
    auto zip = zip::ZipReader::open(workbook, 4000);
    auto sheet = zip->read(*zip->find("xl/worksheets/sheet1.xml"), 1 << 26);
    // Collects texts by position. Each c element opens an empty string before any text arrives, so
    // a cell without text keeps its place and the column indexes stay right.
    struct Cells : xml::EventHandler {
        std::vector<std::vector<std::string>> rows;
        bool in_text = false;
        void start_element(std::string_view name, std::span<const xml::Attribute>) override {
            if (name == "row") rows.emplace_back();
            if (name == "c") rows.back().emplace_back();
            in_text = name == "t";
        }
        void end_element(std::string_view) override { in_text = false; }
        void text(std::string_view chars) override {
            // Appends instead of assigning, so a text that the parser hands over in several pieces
            // ends up whole.
            if (in_text) rows.back().back() += chars;
        }
    } cells;
    xml::parse_xml(*sheet, cells);
    cells.rows.erase(cells.rows.begin());  // the header row
    return cells.rows;
}

// The full circle: export the roster, extract its photos, delete the stored photo, and import the
// cells and the photo again. The accounts must be the same as before and the photo must be back
// byte for byte.
TEST_F(UserImport, AnExportedRosterImportsBackUnchangedWithItsPhotos) {
    int photo_user = member("imp.rt.photo", plain_role_, dept_, kImportOrg);
    int plain_user = member("imp.rt.plain", other_role_, dept_, kImportOrg);
    db().exec("UPDATE vorn_common.think_admin SET card = 'C1', phone = '135', email = 'rt@example.com', user_num = 'U9', "
              "\"englishName\" = 'Round Trip' WHERE id = " + std::to_string(photo_user));
    db().exec("INSERT INTO ruvodev_native.user_face_profiles (user_id, org_num, face_photo_data, photo_sha256) VALUES (" +
              std::to_string(photo_user) + ", 33, " + sql_text("data:image/png;base64," + encoding::base64_encode(make_png(100, 120))) +
              ", 'old')");
    std::string ids = std::to_string(photo_user) + "," + std::to_string(plain_user);
    Console admin = console_of(importer_);
    auto exported = admin.get("/api/users/export-xlsx?ids=" + ids);
    ASSERT_EQ(exported.status, 200) << exported.body;
    auto [form, type] = form_body({{"file", exported.body}});
    auto extracted = admin.send_text("POST", "/api/users/extract-xlsx-photos", form, type);
    ASSERT_EQ(extracted.status, 200) << extracted.body;
    json photos = extracted.json()["photos"];
    // Just one of the two accounts has a photo, so a second entry would mean that a picture was
    // invented or read twice.
    ASSERT_EQ(photos.size(), 1u);

    // The photo is gone meanwhile; the import brings it back from the workbook.
    db().exec("UPDATE ruvodev_native.user_face_profiles SET deleted_at = now(), face_photo_data = '' WHERE user_id = " +
              std::to_string(photo_user));
    // Card, phone, email and English name count NULL and empty text as equal. user_num has no
    // coalesce: concat_ws skips a NULL but not an empty text, so a NULL turned into an empty text
    // would add a separator and fail the comparison.
    std::string before = db().scalar("SELECT string_agg(concat_ws('|', username, real_name, coalesce(card, ''), "
                                     "coalesce(phone, ''), coalesce(email, ''), user_num, coalesce(\"englishName\", ''), "
                                     "department_id, groupid), ',' ORDER BY id) FROM vorn_common.think_admin "
                                     "WHERE id IN (" + ids + ")");
    json rows = json::array();
    auto cells = roster_cells(exported.body);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& c = cells[i];
        int id = std::stoi(c[0]);
        // The cells follow the roster's column order, in which the English name is the tenth.
        // Department and role come as titles and are turned back into ids, and the version is read
        // from the database because this test takes just the cell texts from the workbook.
        json r{{"existing", id}, {"version", version_of(id)}, {"username", c[1]}, {"real_name", c[2]},
               {"user_num", c[3]}, {"card", c[4]}, {"phone", c[5]}, {"email", c[6]}, {"english_name", c[9]},
               {"department", c[7] == "研发中心" ? dept_ : 0}, {"role", c[8] == "一般用户" ? plain_role_ : other_role_}};
        // Photos are matched by sheet row. Row 1 is the header, so the account at index 0 is in
        // row 2, hence i + 2.
        for (const auto& p : photos)
            if (p["row"] == i + 2) r["face_photo_data"] = p["data_url"];
        rows.push_back(r);
    }
    // No password is sent, since both rows update existing accounts.
    auto r = admin.send("POST", kRoute, {{"rows", rows}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The photo counts as imported although its bytes are the old ones, because the stored profile
    // was deleted in between.
    EXPECT_EQ(r.body, R"({"created":0,"faces_imported":1,"updated":2})");
    EXPECT_EQ(db().scalar("SELECT string_agg(concat_ws('|', username, real_name, coalesce(card, ''), "
                          "coalesce(phone, ''), coalesce(email, ''), user_num, coalesce(\"englishName\", ''), "
                          "department_id, groupid), ',' ORDER BY id) FROM vorn_common.think_admin "
                          "WHERE id IN (" + ids + ")"),
              before);
    EXPECT_EQ(db().scalar("SELECT face_photo_data FROM ruvodev_native.user_face_profiles WHERE deleted_at IS NULL AND user_id = " +
                          std::to_string(photo_user)),
              "data:image/png;base64," + encoding::base64_encode(make_png(100, 120)));
}

}  // namespace
}  // namespace tessaro::testing
