// The package routes through the real server: upload and edit, device types, deletion, publication,
// ranged downloads and backgrounds, with native content and with files of the older asset store.
#include <gtest/gtest.h>

#include <chrono>

#include "core/encoding.hpp"
#include "core/sha256.hpp"
#include "core/zip/zip_writer.hpp"
#include "packages/package_fixtures.hpp"
#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"
#include "support/sign_in.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Every package the suite creates through the API belongs to this organisation, and the audit
// helper filters by it. Organisation 1199 plays the stranger.
constexpr int kOrg = 1161;
const std::string kNoPermission = error_body("当前账号没有此权限");

// A data URL in the form the metadata's background field takes; the dimensions are what the limit
// checks look at.
std::string png_url(std::uint32_t w, std::uint32_t h) {
    return "data:image/png;base64," + encoding::base64_encode(make_png(w, h));
}

// A GET whose answer is read to the end of the connection and parsed once, for large bodies.
HttpResult large_get(std::uint16_t port, const std::string& target, const HeaderList& headers) {
    // The request asks the server to close the connection, because the end of the connection is
    // what ends the read below.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
    RawConnection connection(port);
    connection.send(request + "\r\n");
    std::string raw;
    // The condition never holds, so reading goes on until the server closes or 120 seconds have
    // passed.
    connection.receive_until(raw, std::chrono::seconds(120), [](std::string_view) { return false; });
    return parse_http_answer(raw, false);
}

// Runs the tests against the shared server and database with one administrator session. Helpers
// send requests through the API and then read the tables directly, so a test can compare the
// answer with what was stored. Packages stay behind after a test, and a version may occur once per
// device type in an organisation, so each new test needs version numbers that no other test here
// uses for that type.
class PackageRoutes : public ::testing::Test {
protected:
    // Rule 496 together with scope 2 is the combination the routes accept; the first test shows
    // that either half alone is refused.
    static void SetUpTestSuite() {
        admin_ = account(kOrg, "496", 2);
        token_ = insert_session(shared_database(), admin_);
    }
    static TestDatabase& db() { return shared_database(); }
    // Creates a role and an account holding it. The role's id goes into the user name, so repeated
    // calls with the same rules do not collide.
    static int account(int org, const std::string& rules, int scope) {
        int role = insert_role(db(), {.org_num = org, .title = "包" + rules + std::to_string(scope), .rules = rules, .scope = scope});
        return insert_account(db(), {.org_num = org, .username = "pkg" + std::to_string(role), .role_id = role});
    }
    // User 0 means the suite's administrator and reuses its session; another user gets a new
    // session on every call.
    static Console console(int user = 0) {
        return Console(shared_server().client(), user ? insert_session(db(), user) : token_);
    }
    // Without an id the form is posted as a new package; with one it is put to that package as an
    // edit.
    static HttpResult save(const PackageForm& form, std::optional<int> id = std::nullopt, int as = 0) {
        auto [body, type] = package_form(form);
        return console(as).send_text(id ? "PUT" : "POST", id ? "/api/packages/" + std::to_string(*id) : "/api/packages",
                                     body, type);
    }
    // The default metadata is an empty object, not a missing part: the server refuses a form
    // without metadata, but can fill an empty one from the file.
    static HttpResult create(const std::string& name, const std::string& bytes, const json& metadata = json::object()) {
        return save({std::pair{name, bytes}, metadata.dump()});
    }
    // Creates a package and answers its id; fails the test otherwise.
    static int created(const std::string& name, const std::string& bytes, const json& metadata = json::object()) {
        auto r = create(name, bytes, metadata);
        EXPECT_EQ(r.status, 200) << r.body;
        // Zero stands for failure, so the calling test does not parse an error answer as a
        // package.
        return r.status == 200 ? r.json()["id"].get<int>() : 0;
    }
    // PostgreSQL's xmin is the transaction that wrote the current version of the row. An update
    // gives the row a new one, which makes a revision read earlier stale.
    static std::string revision(int id) {
        return db().scalar("SELECT xmin::text FROM ruvodev_dingding.think_apk_renew WHERE id = " + std::to_string(id));
    }
    // The expression goes into the SQL as it stands, so a test can join several columns and
    // compare them as one string.
    static std::string row(int id, const std::string& expr) {
        return db().scalar("SELECT " + expr + " FROM ruvodev_dingding.think_apk_renew WHERE id = " + std::to_string(id));
    }
    // Reads the table that holds uploaded bytes and backgrounds, which has its own row per package
    // and can lack one.
    static std::string file_row(int id, const std::string& expr) {
        return db().scalar("SELECT " + expr + " FROM ruvodev_native.apk_files WHERE package_id = " + std::to_string(id));
    }
    // Joins the organisation's audit rows as "action:id" in the order they were written, so tests
    // can check sequences. No rows give an empty string rather than NULL.
    static std::string audit() {
        return db().scalar("SELECT coalesce(string_agg(action || ':' || resource_id, ',' ORDER BY id), '') "
                           "FROM ruvodev_native.audit WHERE org = " + std::to_string(kOrg));
    }
    // Goes through the raw connection, as the answer can be 128 MiB; without a range no Range
    // header is sent.
    static HttpResult download(int id, std::optional<std::string> range = std::nullopt) {
        HeaderList h{{"Cookie", "ruvodev_session=" + token_}};
        if (range) h.emplace_back("Range", *range);
        return large_get(shared_server().port(), "/api/packages/" + std::to_string(id) + "/download", h);
    }
    // A package row of the older system, without a stored file.
    static int legacy_package(int org, int install_type, const std::string& version, int file_id = 0, int image_id = 0) {
        // Writes the package row alone, bypassing the API. Zero document ids leave it without a
        // file or background anywhere, a state that an upload cannot produce.
        return std::stoi(db().scalar(
            "INSERT INTO ruvodev_dingding.think_apk_renew (org_num, uid, install_type, version_code, describe, create_time, "
            "update_time, present_code, file_id, image_id) VALUES (" + std::to_string(org) + ", 0, " +
            std::to_string(install_type) + ", " + sql_text(version) + ", 'legacy', 100, 100, 0, " + std::to_string(file_id) +
            ", " + std::to_string(image_id) + ") RETURNING id"));
    }
    // Set once by the suite's setup and read by all its tests.
    static inline int admin_ = 0;
    static inline std::string token_;
};

// The two accounts miss one condition each: the first has the scope without the rule, the second
// the rule without the scope. Each route must answer with the permission message and not with one
// about the package or form, so the permission comes first.
TEST_F(PackageRoutes, OnlyAdministratorsWithThePackageRule) {
    int without_rule = account(kOrg, "30", 2);
    int below_level = account(kOrg, "496", 1);
    for (int who : {without_rule, below_level}) {
        EXPECT_EQ(console(who).get("/api/packages/types").body, kNoPermission);
        EXPECT_EQ(save({std::pair{"a.apk", make_apk(android_manifest())}, "{}"}, std::nullopt, who).body, kNoPermission);
        EXPECT_EQ(console(who).send("DELETE", "/api/packages/1", {{"revision", "1"}}).body, kNoPermission);
        EXPECT_EQ(console(who).get("/api/packages/1/download").body, kNoPermission);
        EXPECT_EQ(console(who).get("/api/packages/1/background").body, kNoPermission);
    }
    // With permission granted, a body that is not multipart is turned away with plain text instead
    // of the JSON error used elsewhere.
    EXPECT_EQ(console().send_text("POST", "/api/packages", "x", "text/plain").body,
              "Invalid `boundary` for `multipart/form-data` request");
}

TEST_F(PackageRoutes, DeviceTypesAreTheBuiltInOnesAndTheOrganisationsOwn) {
    // The first row belongs to this organisation and must be listed after the two built-in types;
    // the second belongs to another and must not appear.
    db().exec("INSERT INTO ruvodev_dingding.think_device_types (id, org_num, type_name, default_code) VALUES "
              "(501, " + std::to_string(kOrg) + ", '本单位终端', 0), (502, 1199, '别家终端', 0)");
    auto r = console().get("/api/packages/types");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), json::parse(R"j([{"id":1,"name":"视觉考勤终端 (Android APK)"},
                                        {"id":2,"name":"边缘考勤终端固件 (K230 / ESP32)"},{"id":501,"name":"本单位终端"}])j"));
}

TEST_F(PackageRoutes, CreateTakesTheVersionAndDescriptionFromTheFile) {
    std::string apk = make_apk(android_manifest({.version_name = "v2.3.1-release"}), {{"lib/arm64-v8a/a.so", "x"}});
    // Empty strings count as not filled in, so the version and description come from the file:
    // "v2.3.1-release" is stored as "2.3.1".
    auto r = create("terminal.apk", apk, {{"version_code", ""}, {"description", ""}});
    ASSERT_EQ(r.status, 200) << r.body;
    json answer = r.json();
    EXPECT_EQ(answer["install_type"], 1);
    EXPECT_EQ(answer["version_code"], "2.3.1");
    EXPECT_EQ(answer["detected"]["abis"], json::array({"arm64-v8a"}));
    // Checked on the raw text, because parsing would lose the order of the keys.
    EXPECT_TRUE(r.body.starts_with(R"({"detected":{)")) << r.body;
    int id = answer["id"];
    // A boolean joined to text reads "true" in PostgreSQL, while one selected alone arrives as
    // "t", as other tests here expect.
    EXPECT_EQ(row(id, "version_code || '|' || describe || '|' || present_code || '|' || uid || '|' || (create_time = update_time)"),
              "2.3.1|考勤终端 Android 安装包 (v2.3.1 · build 231 · arm64-v8a)|0|" + std::to_string(admin_) + "|true");
    // The database itself compares the stored bytes with the upload, so the file need not be
    // fetched back.
    EXPECT_EQ(file_row(id, "file_name || '|' || sha256 || '|' || octet_length(content) || '|' || (content = decode(" +
                               sql_text(encoding::base64_encode(apk)) + ", 'base64'))"),
              "terminal.apk|" + sha256_hex(apk) + "|" + std::to_string(apk.size()) + "|true");
    EXPECT_NE(audit().find("packages.upload:" + std::to_string(id)), std::string::npos);

    std::string other = make_apk(android_manifest({.version_name = "2.4.0"}));
    // The typed version is normalised before it is compared, so "V2.4.0" agrees with the embedded
    // "2.4.0". The next upload differs in its last number and is refused.
    EXPECT_EQ(create("t.apk", other, {{"version_code", "V2.4.0"}, {"description", "新版"}}).status, 200);
    EXPECT_EQ(create("t.apk", make_apk(android_manifest({.version_name = "2.5.0"})), {{"version_code", "2.5.1"}, {"description", "x"}}).body,
              error_body("安装包内嵌版本号与填写的版本号不一致，请核对后重新上传"));
}

TEST_F(PackageRoutes, TheFormsInstallTypeWinsOverTheFilesKind) {
    // A null type leaves the choice to the file, which makes this type 2.
    auto firmware = create("fw.bin", esp_image({.version = "3.0.1"}), {{"install_type", nullptr}});
    ASSERT_EQ(firmware.status, 200) << firmware.body;
    EXPECT_EQ(firmware.json()["install_type"], 2);
    // The same kind of file is kept as type 1 when the form says so.
    auto as_apk = create("fw.bin", esp_image({.version = "3.0.2"}), {{"install_type", 1}});
    ASSERT_EQ(as_apk.status, 200) << as_apk.body;
    EXPECT_EQ(as_apk.json()["install_type"], 1);
    // The metadata as a list of values in the record's order.
    auto listed = save({std::pair{"fw.bin", esp_image({.version = "3.0.3"})}, R"([2, "3.0.3", "edge firmware"])"});
    // The list is read by position: type, version, description.
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(row(listed.json()["id"], "install_type || '|' || version_code || '|' || describe"), "2|3.0.3|edge firmware");
}

// Most cases break one rule and leave the rest valid, so the message shows which check answered.
// The overlong texts come without a file and still get the text message, so texts are checked
// before the missing file. The limits are crossed by one: 21 characters, 256 characters and a
// width of 4,097 pixels.
TEST_F(PackageRoutes, CreateRefusals) {
    std::string apk = make_apk(android_manifest({.version_name = "9.0.0"}));
    // A package without an embedded version, so the form's own fields decide in the cases that use
    // it.
    std::string no_version = make_apk(android_manifest({.version_name = std::nullopt}));
    struct Case {
        const char* story;
        PackageForm form;
        int status;
        std::string body;
    };
    std::vector<Case> cases = {
        {"no file, a type", {std::nullopt, R"({"install_type": 1, "version_code": "1", "description": "d"})"}, 400,
         error_body("请选择设备类型并上传 APK")},
        {"no file, no type", {std::nullopt, R"({"version_code": "1", "description": "d"})"}, 400,
         error_body("请选择设备类型并上传安装包")},
        {"a type the organisation lacks", {std::pair{"a.apk", apk}, R"({"install_type": 502})"}, 400,
         error_body("请选择设备类型并上传 APK")},
        {"no metadata", {std::pair{"a.apk", apk}, std::nullopt}, 400, error_body("请检查提交的内容")},
        {"metadata not a form", {std::pair{"a.apk", apk}, R"({"install_type": "one"})"}, 400, error_body("请检查提交的内容")},
        {"metadata with a key twice", {std::pair{"a.apk", apk}, R"({"description": "a", "description": "b"})"}, 400,
         error_body("请检查提交的内容")},
        {"no version anywhere", {std::pair{"a.apk", no_version}, R"({"description": "d"})"}, 400,
         error_body("请输入版本号和说明，分别不超过 20 和 255 字")},
        {"a version and no description", {std::pair{"a.apk", no_version}, R"({"version_code": "1.0"})"}, 400,
         error_body("请输入版本号和说明，分别不超过 20 和 255 字")},
        {"21 characters", {std::nullopt, R"({"install_type": 1, "version_code": "123456789012345678901", "description": "d"})"},
         400, error_body("请输入版本号和说明，分别不超过 20 和 255 字")},
        {"a control character", {std::nullopt, R"({"install_type": 1, "version_code": "1\t0", "description": "d"})"}, 400,
         error_body("请输入版本号和说明，分别不超过 20 和 255 字")},
        {"256 characters", {std::nullopt, R"({"install_type": 1, "version_code": "1", "description": ")" + std::string(256, 'd') + "\"}"},
         400, error_body("请输入版本号和说明，分别不超过 20 和 255 字")},
        {"a GIF background", {std::pair{"a.apk", apk}, R"({"background": "data:image/gif;base64,R0lGODlh"})"}, 400,
         error_body("背景图须为 1 MiB 以内的 PNG 或 JPEG，最长边不超过 4096 像素")},
        {"a background too wide", {std::pair{"a.apk", apk}, json{{"background", png_url(4097, 10)}}.dump()}, 400,
         error_body("背景图须为 1 MiB 以内的 PNG 或 JPEG，最长边不超过 4096 像素")},
        {"not a package", {std::pair{"a.apk", "hello world"}, "{}"}, 400,
         error_body("请选择包含有效 AndroidManifest.xml 的 APK 文件")},
    };
    // Counted before and after the loop to show that no refused upload leaves a row behind.
    std::string before = db().scalar("SELECT count(*) FROM ruvodev_dingding.think_apk_renew");
    for (const auto& c : cases) {
        auto r = save(c.form);
        EXPECT_EQ(r.status, c.status) << c.story;
        EXPECT_EQ(r.body, c.body) << c.story;
    }
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_dingding.think_apk_renew"), before);

    // Parts of other names, repeated parts and a file part without its file name.
    const std::string b = "BB";
    // Sends hand-written parts, since the form fixture cannot produce malformed ones; the closing
    // delimiter is added here.
    auto raw = [&](const std::string& parts) {
        return console().send_text("POST", "/api/packages", parts + "--" + b + "--\r\n", "multipart/form-data; boundary=" + b);
    };
    // The disposition is passed through as written, which lets a case leave out the name or the
    // file name or repeat a part.
    auto part = [&](const std::string& disposition, const std::string& data) {
        return "--" + b + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + data + "\r\n";
    };
    EXPECT_EQ(raw(part("name=\"metadata\"", "{}") + part("name=\"metadata\"", "{}")).body, error_body("请检查提交的内容"));
    EXPECT_EQ(raw(part("name=\"file\"; filename=\"a.apk\"", apk)).body, error_body("请检查提交的内容"));
    EXPECT_EQ(raw(part("name=\"apk\"", apk) + part("name=\"metadata\"", "{}")).body, error_body("请检查提交的内容"));
    EXPECT_EQ(raw(part("filename=\"a.apk\"", apk)).body, error_body("请检查提交的内容"));
    // The body stops after 100 bytes of the file with no closing delimiter. That is reported as an
    // interrupted upload, not as a malformed form.
    auto cut = console().send_text("POST", "/api/packages", "--" + b + "\r\nContent-Disposition: form-data; name=\"apk\"; "
                                   "filename=\"a.apk\"\r\n\r\n" + apk.substr(0, 100), "multipart/form-data; boundary=" + b);
    EXPECT_EQ(cut.body, error_body("安装包上传中断"));
}

TEST_F(PackageRoutes, TextLimitsAndVersionsPerDeviceType) {
    // Exactly at the limits of 20 and 255 characters, where the refusals above were one beyond.
    std::string version20(20, '7'), description255(255, 'd');
    EXPECT_EQ(created("l.apk", make_apk(android_manifest({.version_name = std::nullopt})),
                      {{"version_code", version20}, {"description", description255}}) > 0, true);
    EXPECT_GT(created("a.apk", make_apk(android_manifest({.version_name = "1.0"})), {{"description", "安卓"}}), 0);
    // The same version as the Android package just created is accepted, because versions are
    // compared within a device type.
    EXPECT_GT(created("f.bin", esp_image({.version = "1.0"}), {{"description", "固件"}}), 0);
    // Same type and same version, so this one is refused although its description differs.
    EXPECT_EQ(create("b.apk", make_apk(android_manifest({.version_name = "1.0"})), {{"description", "again"}}).body,
              error_body("该设备类型已存在此版本"));
    // The older row's version has blanks around it and still counts as equal to "1.1".
    legacy_package(kOrg, 2, " 1.1 ");
    EXPECT_EQ(create("g.bin", esp_image({.version = "1.1"}), {{"description", "x"}}).body, error_body("该设备类型已存在此版本"));
    // Another organisation's version does not count.
    legacy_package(1199, 2, "1.2");
    // The version held by organisation 1199 does not stand in the way here.
    EXPECT_EQ(create("h.bin", esp_image({.version = "1.2"}), {{"description", "x"}}).status, 200);
}

TEST_F(PackageRoutes, EditChangesTextsAndBackgroundAndAddsAMissingFileOnce) {
    int id = created("e.apk", make_apk(android_manifest({.version_name = "5.0"})), {{"description", "五"}});
    // Taken before the first edit, to be sent later as an outdated revision.
    std::string old = revision(id);
    // Builds valid metadata with the revision of the moment, then lets the caller replace single
    // fields. Reading the revision on each call matters, because every successful edit changes it.
    auto meta = [&](const json& extra) {
        json m{{"install_type", 1}, {"version_code", "5.0.1"}, {"description", "改"}, {"revision", revision(id)}};
        m.update(extra);
        return m.dump();
    };
    auto edited = save({std::nullopt, meta({{"background", png_url(4096, 4096)}})}, id);
    ASSERT_EQ(edited.status, 200) << edited.body;
    // Nothing was uploaded, so "detected" is null instead of being missing.
    EXPECT_EQ(edited.body, R"({"detected":null,"id":)" + std::to_string(id) + R"(,"install_type":1,"version_code":"5.0.1"})");
    EXPECT_EQ(row(id, "version_code || '|' || describe"), "5.0.1|改");
    // The largest allowed image is stored as its data URL, and the file name from the first upload
    // is untouched.
    EXPECT_EQ(file_row(id, "background = " + sql_text(png_url(4096, 4096)) + " AND file_name = 'e.apk'"), "t");
    EXPECT_EQ(save({std::nullopt, meta({{"revision", old}})}, id).body, error_body("安装包已更新，请刷新后重试"));
    // A null background keeps it, an empty one clears it.
    ASSERT_EQ(save({std::nullopt, meta({{"background", nullptr}})}, id).status, 200);
    // The edit with a null background must leave the stored one in place.
    EXPECT_EQ(file_row(id, "background <> ''"), "t");
    ASSERT_EQ(save({std::nullopt, meta({{"background", ""}})}, id).status, 200);
    EXPECT_EQ(file_row(id, "background"), "");

    // An edit without a file has nothing to derive the type from, so a null type is refused.
    EXPECT_EQ(save({std::nullopt, meta({{"install_type", nullptr}})}, id).body, error_body("请选择设备类型并上传安装包"));
    // The stored type cannot be changed through the form. The next case tries it through a
    // firmware file, whose type is taken from its bytes, and gets the same refusal.
    EXPECT_EQ(save({std::nullopt, meta({{"install_type", 2}})}, id).body, error_body("设备类型随上传的安装包确定"));
    EXPECT_EQ(save({std::pair{"fw.bin", esp_image({.version = "5.0.1"})}, meta({{"install_type", nullptr}})}, id).body,
              error_body("设备类型随上传的安装包确定"));
    // Type and version agree here; the refusal comes from the file that the package already has.
    EXPECT_EQ(save({std::pair{"e.apk", make_apk(android_manifest({.version_name = "5.0.1"}))}, meta(json::object())}, id).body,
              error_body("该版本已有 APK，请上传新版本"));
    json no_revision = json::parse(meta(json::object()));
    // Removes the key entirely; the revision is required for an edit, and its absence is a form
    // error rather than a conflict.
    no_revision.erase("revision");
    EXPECT_EQ(save({std::nullopt, no_revision.dump()}, id).body, error_body("请检查提交的内容"));
    // The revision belongs to another package, yet the answer is that this one does not exist, so
    // existence is settled first.
    EXPECT_EQ(save({std::nullopt, meta(json::object())}, 999999).body, error_body("安装包不存在"));

    // A package of the older system without any file takes one.
    int legacy = legacy_package(kOrg, 1, "6.0");
    std::string apk = make_apk(android_manifest({.version_name = "6.0"}));
    // The form names neither type nor version. Both come from the file and agree with the older
    // row, so the upload fills the gap.
    auto filled = save({std::pair{"six.apk", apk},
                        json{{"description", "六"}, {"revision", revision(legacy)}}.dump()},
                       legacy);
    ASSERT_EQ(filled.status, 200) << filled.body;
    EXPECT_EQ(filled.json()["detected"]["version"], "6.0");
    // The two columns are joined without a separator, hence the name directly followed by the
    // size.
    EXPECT_EQ(file_row(legacy, "file_name || octet_length(content)"), "six.apk" + std::to_string(apk.size()));
    EXPECT_NE(audit().find("packages.edit:" + std::to_string(legacy)), std::string::npos);
}

TEST_F(PackageRoutes, PublicationKeepsOnePublishedPackagePerDeviceType) {
    int a = created("pa.apk", make_apk(android_manifest({.version_name = "7.0"})), {{"description", "A"}});
    int b = created("pb.apk", make_apk(android_manifest({.version_name = "7.1"})), {{"description", "B"}});
    int firmware = created("pf.bin", esp_image({.version = "7.0"}), {{"description", "F"}});
    // Sends the current revision unless the caller gives one, so a test states a revision just
    // where a stale one is the point.
    auto publish = [&](int id, bool active, std::optional<std::string> rev = std::nullopt) {
        return console().send("PUT", "/api/packages/" + std::to_string(id) + "/publication",
                              {{"active", active}, {"revision", rev.value_or(revision(id))}});
    };
    ASSERT_EQ(publish(a, true).body, R"({"active":true})");
    ASSERT_EQ(publish(firmware, true).status, 200);
    // Read after the first package was published, so the change found below must come from
    // publishing the second.
    std::string a_before = revision(a);
    ASSERT_EQ(publish(b, true).status, 200);
    // Reads as withdrawn, published, published: the second Android package replaced the first, and
    // the firmware kept its state because it is another type.
    EXPECT_EQ(row(a, "present_code") + row(b, "present_code") + row(firmware, "present_code"), "011");
    // Being withdrawn by another package's publication also changes the revision, so the delete
    // request prepared before it is refused.
    EXPECT_NE(revision(a), a_before);
    EXPECT_EQ(console().send("DELETE", "/api/packages/" + std::to_string(a), {{"revision", a_before}}).body,
              error_body("安装包已更新，请刷新后重试"));
    ASSERT_EQ(publish(b, true).status, 200);  // again, with another audit row
    ASSERT_EQ(publish(b, false).body, R"({"active":false})");
    EXPECT_EQ(row(b, "present_code"), "0");
    std::string actions = audit();
    std::string sb = std::to_string(b);
    // The three entries must follow each other directly, so repeating a publication is logged
    // again and nothing else of this organisation comes between.
    EXPECT_NE(actions.find("packages.publish:" + sb + ",packages.publish:" + sb + ",packages.withdraw:" + sb), std::string::npos)
        << actions;
    EXPECT_EQ(publish(a, true, "0").body, error_body("安装包已更新，请刷新后重试"));
    // Here a missing revision gives 422, while in the multipart form of an edit it is reported
    // through the form error.
    EXPECT_EQ(console().send("PUT", "/api/packages/" + std::to_string(a) + "/publication", {{"active", true}}).status, 422);

    // Without a stored file a package may be withdrawn and deleted, not published or downloaded.
    int empty = legacy_package(kOrg, 1, "7.9");
    // Publishing needs the stored bytes. Withdrawing and deleting do not, so a package without a
    // file can still be cleared away.
    EXPECT_EQ(publish(empty, true).body, error_body("安装包文件缺失，请补传文件"));
    EXPECT_EQ(download(empty).body, error_body("安装包文件缺失，请补传文件"));
    EXPECT_EQ(publish(empty, false).status, 200);
    auto deleted = console().send("DELETE", "/api/packages/" + std::to_string(empty), {{"revision", revision(empty)}});
    // A successful delete answers 204 with no body.
    EXPECT_EQ(deleted.status, 204);
    EXPECT_EQ(deleted.body, "");

    auto gone = console().send("DELETE", "/api/packages/" + std::to_string(a), {{"revision", revision(a)}});
    EXPECT_EQ(gone.status, 204);
    // Deleting the package also removes the row holding its bytes.
    EXPECT_EQ(file_row(a, "count(*)"), "0");
    // A deleted package counts as missing whatever revision is sent.
    EXPECT_EQ(console().send("DELETE", "/api/packages/" + std::to_string(a), {{"revision", "1"}}).body,
              error_body("安装包不存在"));
    // An id that is not a number is refused as a bad request.
    EXPECT_EQ(console().send("DELETE", "/api/packages/x", {{"revision", "1"}}).status, 400);
}

TEST_F(PackageRoutes, DownloadsServeOneRangeOfTheFile) {
    // At 100 bytes the version field, which ends at 80, is complete and the later fields are cut.
    // The small size keeps the ranges below easy to check.
    std::string image = esp_image({.version = "8.0", .size = 100});
    int id = created("FW-1.2.BIN", image, {{"description", "八"}});
    auto whole = download(id);
    ASSERT_EQ(whole.status, 200) << whole.body;
    EXPECT_EQ(whole.body, image);
    EXPECT_EQ(whole.header("content-length"), "100");
    EXPECT_FALSE(whole.has_header("content-range"));
    EXPECT_EQ(whole.header("content-type"), "application/octet-stream");
    // The name is percent-encoded down to its hyphen and dots: "-" is %2D and "." is %2E.
    EXPECT_EQ(whole.header("content-disposition"), "attachment; filename*=UTF-8''FW%2D1%2E2%2EBIN");
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_EQ(whole.header("cache-control"), "private, no-store");
    EXPECT_EQ(whole.header("x-content-type-options"), "nosniff");
    // The last two numbers cut the expected body out of the image. A refused range has a count of
    // 0, so its body must be empty, and its header gives the size behind an asterisk.
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        std::size_t from, count;
    } cases[] = {
        {"bytes=-500", 206, "bytes 0-99/100", 0, 100}, {"bytes=90-200", 206, "bytes 90-99/100", 90, 10},
        {"bytes=+5-9", 206, "bytes 5-9/100", 5, 5},   {"bytes=100-", 416, "bytes */100", 0, 0},
        {"bytes=-0", 416, "bytes */100", 0, 0},       {"bytes=-", 416, "bytes */100", 0, 0},
        {"bytes=0-1,4-5", 416, "bytes */100", 0, 0},  {"bytes= 0-1", 416, "bytes */100", 0, 0},
        {"BYTES=0-1", 416, "bytes */100", 0, 0},      {"items=0-1", 416, "bytes */100", 0, 0},
    };
    for (const auto& c : cases) {
        auto r = download(id, c.range);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.header("content-range"), c.content_range) << c.range;
        EXPECT_EQ(r.body, image.substr(c.from, c.count)) << c.range;
    }
    // No compression of a part, whatever the client accepts.
    auto gzip = shared_server().client().get("/api/packages/" + std::to_string(id) + "/download",
                                             {{"Cookie", "ruvodev_session=" + token_}, {"Range", "bytes=0-9"},
                                              {"Accept-Encoding", "gzip"}});
    // The client offers gzip, but compressing would make the bytes no longer match the positions
    // in the range header.
    EXPECT_EQ(gzip.status, 206);
    EXPECT_FALSE(gzip.has_header("content-encoding"));
    auto head = shared_server().client().request("HEAD", "/api/packages/" + std::to_string(id) + "/download",
                                                 {{"Cookie", "ruvodev_session=" + token_}});
    EXPECT_EQ(head.status, 200);
    // A HEAD request reports the length that the same GET would send.
    EXPECT_EQ(head.header("content-length"), "100");

    // A blank file name downloads as update.apk; an empty file answers an empty body.
    db().exec("UPDATE ruvodev_native.apk_files SET file_name = '   ', content = ''::bytea WHERE package_id = " +
              std::to_string(id));
    // The row was changed directly in the database, as uploading an empty file would be refused.
    auto empty = download(id);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.header("content-length"), "0");
    // The content type follows the substituted name, so it changes from the generic one to that of
    // an Android package.
    EXPECT_EQ(empty.header("content-type"), "application/vnd.android.package-archive");
    EXPECT_EQ(empty.header("content-disposition"), "attachment; filename*=UTF-8''update%2Eapk");
    EXPECT_EQ(download(999999).body, error_body("安装包不存在"));
}

TEST_F(PackageRoutes, LargeFilesAreReadInPiecesOfOneMebibyte) {
    // Together with the 1,024 bytes of the image this makes 5,000,000: four whole mebibytes and
    // 805,696 bytes more, so the last piece is a short one.
    std::string filler(5'000'000 - 1024, '\0');
    // The multiplication spreads the position over the bits, so the content varies along the file
    // and a lost or misplaced piece alters the digest.
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Just the head has to be a valid image; the bytes after it are not looked at to recognise the
    // kind.
    std::string image = esp_image({.version = "9.0", .size = 1024}) + filler;
    ASSERT_EQ(image.size(), 5'000'000u);
    int id = created("big.bin", image, {{"description", "大"}});
    auto r = download(id, "bytes=0-");
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-4999999/5000000");
    EXPECT_EQ(r.header("content-length"), "5000000");
    // Comparing digests keeps a failure from printing megabytes of binary data.
    EXPECT_EQ(sha256_hex(r.body), sha256_hex(image));
    // One mebibyte and one byte, so the tail cannot be served from a single piece and starts at an
    // uneven position.
    auto tail = download(id, "bytes=-1048577");
    EXPECT_EQ(tail.body, image.substr(5'000'000 - 1048577));
    EXPECT_EQ(file_row(id, "pg_column_compression(content) IS NULL"), "t");  // kept uncompressed
}

TEST_F(PackageRoutes, BackgroundsAreServedAsTheirImages) {
    int id = created("bg.apk", make_apk(android_manifest({.version_name = "10.0"})), {{"description", "背景"}});
    auto background = [&](int package) {
        return console().get("/api/packages/" + std::to_string(package) + "/background");
    };
    EXPECT_EQ(background(id).body, error_body("安装包不存在"));  // no background at all
    // Writes straight to the table, which allows texts that the upload would refuse. The package
    // was uploaded without a background, but its file row exists.
    auto set = [&](const std::string& text) {
        db().exec("UPDATE ruvodev_native.apk_files SET background = " + sql_text(text) + " WHERE package_id = " +
                  std::to_string(id));
    };
    std::string jpeg = make_jpeg(10, 10);
    set("data:image/jpg;base64," + encoding::base64_encode(jpeg));
    auto r = background(id);
    ASSERT_EQ(r.status, 200);
    // The stored type says "image/jpg"; the answer uses the registered name "image/jpeg".
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.header("cache-control"), "private, no-store");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.body, jpeg);
    set("data:image/png;base64," + encoding::base64_encode("\x89PNG\r\n\x1a\n"));
    // Eight signature bytes are no complete picture and are still served, so this route does not
    // read the dimensions again.
    EXPECT_EQ(background(id).body, "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(background(id).header("content-type"), "image/png");
    // A type that is not served, an empty text, invalid base64 and a text without a comma all get
    // the answer of a missing package.
    for (const char* refused : {"data:image/gif;base64,R0lGODlh", "", "data:image/png;base64,@@", "no comma"}) {
        set(refused);
        EXPECT_EQ(background(id).body, error_body("安装包不存在")) << refused;
    }
    EXPECT_EQ(background(999999).body, error_body("安装包不存在"));
}

TEST_F(PackageRoutes, ThePackageListShowsTheSameView) {
    int id = created("list.apk", make_apk(android_manifest({.version_name = "11.0"})), {{"description", "列表"}});
    auto r = console().get("/api/records/packages");
    ASSERT_EQ(r.status, 200) << r.body;
    bool found = false;
    // The list also holds packages left by other tests, so the entry is looked up by its id and
    // not by position.
    for (const auto& p : r.json()) {
        if (p["id"] != id) continue;
        found = true;
        EXPECT_EQ(p["file_name"], "list.apk");
        EXPECT_EQ(p["type_name"], "视觉考勤终端 (Android APK)");
        // The list hands out the same revision that editing, publishing and deleting ask for.
        EXPECT_EQ(p["revision"], revision(id));
        EXPECT_EQ(p["has_background"], false);
    }
    // Without this, an entry missing from the list would skip every check in the loop and pass.
    EXPECT_TRUE(found);
}

// Sends the largest allowed package through upload, storage and download. Marks are written every
// 4,093 bytes with the low byte of their position: 0x00 at 4,096, 0xFD at 8,189. The first and
// last 4,096 bytes are left alone, because the manifest entry and the archive's directory lie
// there and must stay readable.
TEST_F(PackageRoutes, A128MiBPackageGoesUpAndComesBackWholeAndAsATail) {
    // The filler is stored uncompressed, so the archive grows by one byte for each filler byte and
    // one trial build gives the overhead.
    auto build = [](std::size_t filler) {
        return *zip::write_zip({{"AndroidManifest.xml", android_manifest({.version_name = "12.0"})},
                                {"assets/blob.bin", std::string(filler, 'b'), false}});
    };
    std::string apk = build(128 * 1024 * 1024 - build(0).size());
    ASSERT_EQ(apk.size(), 128u * 1024 * 1024);
    // Bytes that differ along the file, so that a piece out of place shows; only the manifest entry is
    // ever read back by the server, so the filler's checksum may go stale.
    for (std::size_t i = 4096; i < apk.size() - 4096; i += 4093) apk[i] = static_cast<char>(i);
    // A steady clock cannot jump when the system time is adjusted during the transfer.
    auto started = std::chrono::steady_clock::now();
    auto up = create("huge.apk", apk, {{"description", "大包"}});
    double up_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(up.status, 200) << up.body;
    int id = up.json()["id"];
    started = std::chrono::steady_clock::now();
    auto whole = download(id);
    double down_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(whole.status, 200);
    // The size is compared first, which tells a short download apart from one with changed bytes.
    EXPECT_EQ(whole.body.size(), apk.size());
    EXPECT_EQ(sha256_hex(whole.body), sha256_hex(apk));
    // Starts inside the file at an offset that is no multiple of a mebibyte and covers nearly
    // three of them.
    auto tail = download(id, "bytes=-3000000");
    ASSERT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, apk.substr(apk.size() - 3000000));
    // 128 MiB are 134.217728 million bytes, hence the unit MB/s. The speeds are printed and not
    // checked, as they depend on the machine.
    std::printf("[packages] 128 MiB: upload %.1f MB/s, download %.1f MB/s (sanitizer build)\n", 134.217728 / up_s,
                134.217728 / down_s);
}

// Packages carried over from an older installation keep their files in the older asset store.
class ArchivedPackages : public ::testing::Test {
protected:
    // The suite has a database and server of its own, since the asset store's schema must not
    // appear in the shared ones. The table is created before the server starts, so it is there
    // from the server's first query.
    static void SetUpTestSuite() {
        database_ = std::make_unique<TestDatabase>();
        database_->exec("CREATE SCHEMA q47_assets; CREATE TABLE q47_assets.files (path text PRIMARY KEY, content bytea, "
                        "size_bytes bigint, sha256 text)");
        server_ = ServerProcess::start(database_->url());
        int role = insert_role(*database_, {.org_num = kOrg, .title = "包管理", .rules = "496", .scope = 2});
        token_ = insert_session(*database_, insert_account(*database_, {.org_num = kOrg, .username = "arch", .role_id = role}));
    }
    static void TearDownTestSuite() {
        // The server goes first, because it works on the database that is removed after it.
        server_.reset();
        database_.reset();
    }
    // Takes the headers by value, so the session cookie can be added without touching the caller's
    // list.
    static HttpResult get(const std::string& target, HeaderList extra = {}) {
        extra.emplace_back("Cookie", "ruvodev_session=" + token_);
        return server_->client().get(target, extra);
    }
    static inline std::unique_ptr<TestDatabase> database_;
    static inline std::unique_ptr<ServerProcess> server_;
    static inline std::string token_;
};

TEST_F(ArchivedPackages, TheFileComesFromTheFirstUploadFolderThatHoldsIt) {
    auto& db = *database_;
    // The document holds a full address from the older system. The part from "uploads/" on,
    // without the query, is what the paths in the store end in.
    int doc = std::stoi(db.scalar("INSERT INTO ruvodev_dingding.think_document (org_num, is_del, \"sourceName\", \"recordStart\") "
                                  "VALUES (" + std::to_string(kOrg) + ", 0, '', 'https://old.example/archive/uploads/mediaFile/a.apk?x=1') "
                                  "RETURNING id"));
    // The package points to the document through its file id and has no row in the newer file
    // table. The blanks around the version must not reach the download name.
    int id = std::stoi(db.scalar("INSERT INTO ruvodev_dingding.think_apk_renew (org_num, uid, install_type, version_code, describe, "
                                 "create_time, present_code, file_id) VALUES (" + std::to_string(kOrg) +
                                 ", 0, 1, ' 4.2 ', 'old', 1, 0, " + std::to_string(doc) + ") RETURNING id"));
    // Both folders hold the path, but the second copy is recorded with size 0 and is passed over.
    // The size 12 is the length of "public-bytes".
    db.exec("INSERT INTO q47_assets.files VALUES ('public-archive-uploads/mediaFile/a.apk', 'public-bytes', 12, 'p'), "
            "('react-archive-uploads/mediaFile/a.apk', 'react-bytes', 0, 'r')");
    std::string target = "/api/packages/" + std::to_string(id) + "/download";
    auto r = get(target);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "public-bytes");  // the react copy has no size
    // The document has no source name, so the name is made of the device type, a hyphen, the
    // trimmed version and ".apk".
    EXPECT_EQ(r.header("content-disposition"),
              "attachment; filename*=UTF-8''%E8%A7%86%E8%A7%89%E8%80%83%E5%8B%A4%E7%BB%88%E7%AB%AF%20%28Android%20APK%29%2D4%2E2%2Eapk");
    // With its real size of 11 the second copy becomes usable and is preferred, so its folder is
    // searched before the public one.
    db.exec("UPDATE q47_assets.files SET size_bytes = 11 WHERE path LIKE 'react%'");
    EXPECT_EQ(get(target).body, "react-bytes");
    // Ranges work on archived files as well: the last five of the eleven bytes.
    EXPECT_EQ(get(target, {{"Range", "bytes=-5"}}).body, "bytes");
    // A legacy background document is read from the store too.
    std::string png = make_png(3, 3);
    // Stored as real image bytes, unlike the newer table, where a background is a data URL.
    db.exec("INSERT INTO q47_assets.files VALUES ('react-uploads/bg.png', decode(" + sql_text(encoding::base64_encode(png)) +
            ", 'base64'), " + std::to_string(png.size()) + ", 'b')");
    // This document holds a bare path instead of a full address, and it leads to the folder for
    // current uploads.
    int cover = std::stoi(db.scalar("INSERT INTO ruvodev_dingding.think_document (org_num, is_del, \"recordStart\") VALUES (" +
                                    std::to_string(kOrg) + ", 0, '/uploads/bg.png') RETURNING id"));
    // Linking the document by its image id is what makes it the package's background; the file
    // keeps its own id.
    db.exec("UPDATE ruvodev_dingding.think_apk_renew SET image_id = " + std::to_string(cover) + " WHERE id = " + std::to_string(id));
    auto background = get("/api/packages/" + std::to_string(id) + "/background");
    EXPECT_EQ(background.status, 200) << background.body;
    // The image is served exactly as stored.
    EXPECT_EQ(background.body, png);
    EXPECT_EQ(background.header("content-type"), "image/png");
}

}  // namespace
}  // namespace tessaro::testing
