// POST /api/users/extract-xlsx-photos through the real server: the form, the permission, and the
// photos of a workbook by sheet and row.
#include "users/workbook_server.hpp"

#include "users/user_workbook.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {
namespace {

using users_xlsx::UserExportRow;
using users_xlsx::UserPicture;

constexpr const char* kRoute = "/api/users/extract-xlsx-photos";

// Gives each entry one data row, also when it has no picture, so positions stay fixed. The header
// takes sheet row 1, which puts entry i on row i + 2: entry 0 is on row 2 and entry 3 on row 5.
std::string workbook_with_pictures(const std::vector<std::optional<UserPicture>>& pictures) {
    std::vector<UserExportRow> rows;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        UserExportRow r;
        r.cells[0] = std::to_string(i + 1);
        r.picture = pictures[i];
        rows.push_back(std::move(r));
    }
    return *users_xlsx::write_user_template_xlsx(std::move(rows), false);
}

// The content type must come from the same form_body call as the body, because it names the
// boundary that separates the parts.
HttpResult upload(const Console& console, const std::vector<std::pair<std::string, std::string>>& parts) {
    auto [body, type] = form_body(parts);
    return console.send_text("POST", kRoute, body, type);
}

TEST_F(WorkbookRoutes, ExtractionAnswersEachRowsPhotoAndWarnsOfRefusedPictures) {
    // The four entries land on rows 2 to 5. The first is 64 pixels wide, exactly the least
    // allowed, the second is too small, the third row has no picture, and the fourth is a JPEG.
    // Two photos and one warning must come out.
    std::string workbook = workbook_with_pictures({UserPicture{PictureKind::Png, make_png(64, 96)},
                                                   UserPicture{PictureKind::Png, make_png(10, 10)}, std::nullopt,
                                                   UserPicture{PictureKind::Jpeg, make_jpeg(300, 200)}});
    // The field name is not looked at; later parts are not read.
    auto r = upload(console_of(admin_), {{"workbook", workbook}, {"file", "ignored"}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["count"], 2);
    ASSERT_EQ(j["photos"].size(), 2u);
    const auto& first = j["photos"][0];
    EXPECT_EQ(first["sheet"], "员工花名册");
    EXPECT_EQ(first["row"], 2);
    EXPECT_EQ(first["mime"], "image/png");
    EXPECT_EQ(first["width"], 64);
    EXPECT_EQ(first["height"], 96);
    EXPECT_EQ(first["format"], "drawing");
    EXPECT_TRUE(first["data_url"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
    // Row 5 and not 3: the number is the place in the sheet, so refused pictures and empty rows
    // still count.
    EXPECT_EQ(j["photos"][1]["row"], 5);
    EXPECT_EQ(j["photos"][1]["mime"], "image/jpeg");
    // A refused picture does not fail the request. It is reported with its sheet and row, while a
    // row without a picture gives no warning.
    EXPECT_EQ(j["warnings"], nlohmann::json::array({"员工花名册 第 3 行图片已跳过：图片分辨率过低（至少 64×64 像素）"}));
}

TEST_F(WorkbookRoutes, AWorkbookWithoutPicturesIsNoFailure) {
    auto r = upload(console_of(admin_), {{"file", *users_xlsx::write_user_template_xlsx({users_xlsx::template_sample_row()}, true)}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The lists are present and empty, not left out, so a caller can read them without a check.
    EXPECT_EQ(r.body, R"({"count":0,"ok":true,"photos":[],"warnings":[]})");
}

TEST_F(WorkbookRoutes, ExtractionRefusesWhatIsNoUploadedWorkbook) {
    Console admin = console_of(admin_);
    const std::string boundary = "multipart/form-data; boundary=b";
    struct Case {
        std::string body;
        std::string type;
        int status;
        std::string answer;
    };
    // The cases go from the outer layer inwards: no usable boundary, a form without parts, a body
    // that is no form, a part that breaks off before its closing boundary, and a complete part
    // that is no workbook. Each layer has its own answer. The last case takes body and type from
    // two form_body calls, so both must use the same boundary.
    std::vector<Case> cases{
        {R"({"file":"x"})", "application/json", 400, "Invalid `boundary` for `multipart/form-data` request"},
        {"--b--\r\n", "multipart/form-data", 400, "Invalid `boundary` for `multipart/form-data` request"},
        {"--b--\r\n", boundary, 400, error_body("请上传 .xlsx 文件")},
        {"garbage", boundary, 400, error_body("上传表单格式错误")},
        {"--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nPK\x03\x04 cut off", boundary, 400,
         error_body("无法读取上传的 Excel 文件")},
        {form_body({{"file", "plain text, not a workbook"}}).first, form_body({}).second, 400,
         error_body("无法解析 .xlsx 文件，请确认上传的是标准 Excel (.xlsx) 格式")},
    };
    for (const auto& c : cases) {
        auto r = admin.send_text("POST", kRoute, c.body, c.type);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    // A missing boundary is answered in plain text, unlike the JSON errors of the later cases.
    auto plain = admin.send_text("POST", kRoute, R"({})", "application/json");
    EXPECT_EQ(plain.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(WorkbookRoutes, ExtractionNeedsRuleThirtyOnAWritableRole) {
    // The file is just "x", which would be refused as a workbook. Getting 403 instead shows that
    // the permission is checked before the content.
    auto [body, type] = form_body({{"file", "x"}});
    // Rule 30 only through a read-only extra role: the write view lacks it.
    int plain_admin_role = insert_role(db(), {.org_num = kOrg, .title = "无权限管理员", .rules = "", .scope = 2});
    int readonly_role = insert_role(db(), {.org_num = kOrg, .title = "只读用户管理", .rules = "30", .scope = 2, .readonly = true});
    // The main role is writable, so this account passes the read-only guard and is stopped by the
    // route's own check for rule 30. That is why its message differs from the one for the
    // read-only account below.
    int mixed = member("extract.mixed", plain_admin_role, department_);
    add_extra_role(db(), mixed, readonly_role, kOrg);
    auto r = console_of(mixed).send_text("POST", kRoute, body, type);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    // All roles read-only: the read-only guard answers before the route.
    int readonly = member("extract.readonly", readonly_role, department_);
    r = console_of(readonly).send_text("POST", kRoute, body, type);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作"));
    // Sent through the bare client without a session, so the answer is 401 and not one of the two
    // 403 messages.
    r = client().request("POST", kRoute, {{"Content-Type", type}, {"x-meeting-action", "1"}}, body);
    EXPECT_EQ(r.status, 401);
}

}  // namespace
}  // namespace tessaro::testing
