// GET /api/users/export-xlsx through the real server: the template, the roster with and without
// photos, the id filter, and the audit rows.
#include "users/workbook_server.hpp"

#include <map>

#include "core/encoding.hpp"
#include "core/zip/zip_reader.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {
namespace {

// Unpacks the workbook into part name and content, reading at most 64 MiB (1 << 26 bytes) of each
// part. It returns a value, so it can't use ASSERT and gives an empty map for a bad archive.
// Looking up a missing part with [] yields an empty string, so use contains to test for absence.
std::map<std::string, std::string> parts_of(const std::string& bytes) {
    std::map<std::string, std::string> parts;
    auto zip = zip::ZipReader::open(bytes, 4000);
    EXPECT_TRUE(zip) << "not a ZIP archive";
    if (!zip) return parts;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) parts[std::string(*zip->name(i))] = *zip->read(i, 1 << 26);
    return parts;
}

// The search goes on one character after each match, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
int count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

std::string data_url(const std::string& mime, const std::string& bytes) { return "data:" + mime + ";base64," + encoding::base64_encode(bytes); }

// An organisation of its own, so that its roster is known row by row.
class UserExport : public WorkbookRoutes {
protected:
    // The SQL texts below also contain 32 as a literal and must change along with this number.
    static constexpr int kExportOrg = 32;

    // GoogleTest calls only this version, which hides the inherited one, so the base setup must be
    // called explicitly and first. The rows are built once for all tests of the suite, so no test
    // may change them.
    static void SetUpTestSuite() {
        WorkbookRoutes::SetUpTestSuite();
        int role = insert_role(db(), {.org_num = kExportOrg, .title = " 导出者 ", .rules = "30", .scope = 0});
        int second = insert_department(db(), {.org_num = kExportOrg, .name = "二部"});
        int first = insert_department(db(), {.org_num = kExportOrg, .name = "一部"});
        exporter_ = member("exporter", role, first, kExportOrg);                    // photo: live PNG
        a_ = member("a.user", role, second, kExportOrg);                          // deleted profile, JPEG avatar
        b_ = member("b.user", role, first, kExportOrg);                           // WebP photo: no picture
        c_ = member("c.user", role, second, kExportOrg);                          // undecodable photo
        member("gone", role, first, kExportOrg);
        db().exec("UPDATE vorn_common.think_admin SET is_delete = 1 WHERE username = 'gone' AND org_num = 32");
        // These values each try one thing in the sheet: the card must keep its leading zeros, and
        // the name must be escaped for XML. The column englishName is quoted because PostgreSQL
        // would otherwise fold it to lower case.
        db().exec("UPDATE vorn_common.think_admin SET user_num = 'E-7', card = '0042', phone = '13800000000', "
                  "email = 'a@example.com', \"englishName\" = 'Ann <&>' WHERE id = " + std::to_string(a_));
        auto face = [&](int user, const std::string& text, bool deleted) {
            db().exec("INSERT INTO ruvodev_native.user_face_profiles (user_id, org_num, face_photo_data, deleted_at) VALUES (" +
                      std::to_string(user) + ", 32, " + sql_text(text) + ", " + (deleted ? "now()" : "NULL") + ")");
        };
        face(exporter_, data_url("image/png", make_png(80, 80)), false);
        // The profile is marked deleted, so its PNG must not appear; the JPEG avatar below takes
        // its place.
        face(a_, data_url("image/png", make_png(70, 70)), true);
        // The spaces around the data URL must not stop the avatar from being read.
        db().exec("INSERT INTO ruvodev_native.user_avatars (user_id, org_num, avatar_data) VALUES (" + std::to_string(a_) +
                  ", 32, " + sql_text("  " + data_url("image/jpeg", make_jpeg(100, 100)) + "  ") + ")");
        face(b_, data_url("image/webp", make_webp()), false);
        face(c_, "data:image/png;base64,@@@", false);
    }

    static HttpResult download(const std::string& query) { return console_of(exporter_).get("/api/users/export-xlsx" + query); }

    // Static, because SetUpTestSuite fills them before any fixture object exists.
    static inline int exporter_ = 0, a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(UserExport, TheTemplateIsTheHeaderAndOneSampleRowWithoutAuditRow) {
    // The mode is trimmed and its case ignored, so " TEMPLATE " works. The template keeps its name
    // with photos even when include_photos is false.
    for (const char* query : {"?mode=%20TEMPLATE%20", "?mode=template&include_photos=false"}) {
        auto r = download(query);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("content-type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
        EXPECT_EQ(r.header("content-disposition"),
                  "attachment; filename=\"users-template-with-photos.xlsx\"; filename*=UTF-8''"
                  "%E7%94%A8%E6%88%B7%E5%AF%BC%E5%85%A5%E6%A8%A1%E6%9D%BF-%E5%90%AB%E7%85%A7%E7%89%87.xlsx");
        auto parts = parts_of(r.body);
        // The trailing space in "<row " keeps longer tag names that start the same way out of the
        // count.
        EXPECT_EQ(count(parts["xl/worksheets/sheet1.xml"], "<row "), 2);
        EXPECT_NE(parts["xl/worksheets/sheet1.xml"].find("在此单元格插入或嵌入正面人脸照"), std::string::npos);
        EXPECT_FALSE(parts.contains("xl/drawings/drawing1.xml"));
    }
    // The roster tests write audit rows for the same organisation, so this check holds only while
    // this test runs before them.
    EXPECT_EQ(audit_rows(kExportOrg), "");
}

TEST_F(UserExport, TheRosterListsLiveAccountsByDepartmentWithTheirPhotos) {
    auto r = download("");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-disposition"),
              "attachment; filename=\"users-with-photos.xlsx\"; filename*=UTF-8''"
              "%E5%91%98%E5%B7%A5%E8%8A%B1%E5%90%8D%E5%86%8C-%E5%90%AB%E4%BA%BA%E8%84%B8%E7%85%A7%E7%89%87.xlsx");
    auto parts = parts_of(r.body);
    const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
    // The header and four accounts; the deleted one is left out.
    EXPECT_EQ(count(sheet, "<row "), 5);
    // Department "二部" was made first, so its accounts come first, each department by account id.
    std::vector<std::string> order;
    // The exporter was the first account made but belongs to the later department, so it comes
    // third. Each search starts where the last id was found, so the loop fails if the ids are
    // present in another order.
    for (int id : {a_, c_, exporter_, b_}) order.push_back("<t>" + std::to_string(id) + "</t>");
    std::size_t at = 0;
    for (const auto& piece : order) {
        auto found = sheet.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        at = found;
    }
    EXPECT_EQ(sheet.find("<t>gone</t>"), std::string::npos);
    EXPECT_NE(sheet.find("<t>a.user</t></is></c><c r=\"C2\" t=\"inlineStr\" s=\"2\"><is><t>a.user</t></is></c>"
                         "<c r=\"D2\" t=\"inlineStr\" s=\"2\"><is><t>E-7</t></is></c><c r=\"E2\" t=\"inlineStr\" s=\"2\"><is><t>0042</t>"),
              std::string::npos);
    // The role title keeps its surrounding spaces here, unlike in the list of assignable roles.
    EXPECT_NE(sheet.find("<t>二部</t></is></c><c r=\"I2\" t=\"inlineStr\" s=\"2\"><is><t> 导出者 </t></is></c>"
                         "<c r=\"J2\" t=\"inlineStr\" s=\"2\"><is><t>Ann &lt;&amp;&gt;</t>"),
              std::string::npos);
    // The avatar stands in for the deleted profile; WebP and undecodable photos give no picture.
    EXPECT_EQ(parts["xl/media/face_1.jpeg"], make_jpeg(100, 100));
    // Pictures are numbered by themselves and not by row: c_ stands between a_ and the exporter
    // but has no picture, so the exporter's is number 2.
    EXPECT_EQ(parts["xl/media/face_2.png"], make_png(80, 80));
    EXPECT_FALSE(parts.contains("xl/media/face_3.png"));
    EXPECT_EQ(count(parts["xl/drawings/drawing1.xml"], "<xdr:twoCellAnchor"), 2);
    // Drawing anchors count rows from 0, so row 3 is sheet row 4, the exporter's row.
    EXPECT_NE(parts["xl/drawings/drawing1.xml"].find("<xdr:row>3</xdr:row>"), std::string::npos);  // third data row
    // The 4 counts the exported accounts, not the 2 pictures. The search is for a part of the text
    // because other tests add audit rows to the same organisation.
    EXPECT_NE(audit_rows(kExportOrg).find("users.export_xlsx_photos:4"), std::string::npos);
}

TEST_F(UserExport, WithoutPhotosTheRosterHasNoDrawing) {
    auto r = download("?include_photos=false");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-disposition"),
              "attachment; filename=\"users-roster.xlsx\"; filename*=UTF-8''%E5%91%98%E5%B7%A5%E8%8A%B1%E5%90%8D%E5%86%8C.xlsx");
    auto parts = parts_of(r.body);
    EXPECT_FALSE(parts.contains("xl/drawings/drawing1.xml"));
    // Without pictures the package must not declare an image type either.
    EXPECT_EQ(parts["[Content_Types].xml"].find("image/"), std::string::npos);
    // The colon matters: it keeps the audit row of an export with photos from matching.
    EXPECT_NE(audit_rows(kExportOrg).find("users.export_xlsx:4"), std::string::npos);
}

TEST_F(UserExport, TheIdFilterTakesTheReadablePieces) {
    // The pieces are " b ", "x", "a", an empty one and "-2". Spaces are trimmed and the unreadable
    // pieces dropped without an error, which leaves two accounts and, with the header, three rows.
    std::string ids = "%20" + std::to_string(b_) + "%20,x," + std::to_string(a_) + ",,-2";
    auto r = download("?include_photos=false&ids=" + ids);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string sheet = parts_of(r.body)["xl/worksheets/sheet1.xml"];
    EXPECT_EQ(count(sheet, "<row "), 3);
    EXPECT_NE(sheet.find("<t>a.user</t>"), std::string::npos);
    EXPECT_NE(sheet.find("<t>b.user</t>"), std::string::npos);
    // Mode ids without any ids gives only the header row. It must not fall back to the full
    // roster, as a request without a mode would.
    r = download("?mode=IDS&include_photos=false");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(count(parts_of(r.body)["xl/worksheets/sheet1.xml"], "<row "), 1);
}

TEST_F(UserExport, RefusesBadQueriesAndCallersWithoutRuleThirty) {
    auto r = download("?include_photos=yes");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Failed to deserialize query string: provided string was not `true` or `false`");
    r = console_of(admin_).get("/api/users/export-xlsx?mode=template");
    EXPECT_EQ(r.status, 200);  // another organisation's administrator gets the template too
    // This account is signed in but its role lacks rule 30, so even the template, which holds no
    // account data, is refused.
    int no_rule = member("export.norule", member_role_, department_);
    r = console_of(no_rule).get("/api/users/export-xlsx?mode=template");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    // Without a session the answer is 401, before any question of rules.
    EXPECT_EQ(client().get("/api/users/export-xlsx").status, 401);
}

}  // namespace
}  // namespace tessaro::testing
