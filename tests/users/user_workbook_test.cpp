// The user workbook writer: the template and the roster with photos, their parts and texts, the
// placement of pictures, and reading its own workbooks back.
#include <gtest/gtest.h>

#include <map>

#include "core/encoding.hpp"
#include "core/pictures/picture_size.hpp"
#include "core/xlsx/row_photos.hpp"
#include "core/xlsx/xlsx_text.hpp"
#include "core/zip/zip_reader.hpp"
#include "support/workbook_fixtures.hpp"
#include "users/user_workbook.hpp"

namespace tessaro::users_xlsx {
namespace {

using namespace tessaro::testing;

// Unpacks a workbook into a map from part name to content. Looking up an absent part with [] gives
// an empty text, so a check that something is not found also passes when the part itself is
// absent; the tests compare the list of names as well.
std::map<std::string, std::string> parts_of(const std::string& bytes) {
    auto zip = zip::ZipReader::open(bytes, 100);
    EXPECT_TRUE(zip);
    std::map<std::string, std::string> parts;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) parts[std::string(*zip->name(i))] = *zip->read(i, 1 << 26);
    return parts;
}

// Keeps the order of the archive, which the sorted map of parts_of loses.
std::vector<std::string> names_in_order(const std::string& bytes) {
    auto zip = zip::ZipReader::open(bytes, 100);
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) names.emplace_back(*zip->name(i));
    return names;
}

UserExportRow row(std::string id, std::optional<UserPicture> picture = std::nullopt) {
    UserExportRow r;
    r.cells[0] = std::move(id);
    // Reads the id back from the cell, because the parameter has been moved from by now.
    r.cells[1] = "user" + r.cells[0];
    r.picture = std::move(picture);
    return r;
}

// Moves on by one character after each hit, so overlapping hits are counted too: "aa" occurs twice
// in "aaa".
int count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(XlsxText, EscapesMarkupAndDropsControlCharacters) {
    EXPECT_EQ(xlsx::xml_escape_text("a<b & 'c' > \"d\""), "a&lt;b &amp; &apos;c&apos; &gt; &quot;d&quot;");
    // Drops the character 0x01, which XML 1.0 does not allow, and keeps tab, line feed, carriage
    // return and 0x7f, which it does.
    EXPECT_EQ(xlsx::xml_escape_text("x\x01y\tz\n\r\x7f名"), "xy\tz\n\r\x7f名");
    // Indexes are zero-based and there is no zero digit: 26 single letters take 0 to 25, the 676
    // pairs take 26 to 701, and so 702 is the first with three letters. The values sit on both
    // sides of each step.
    for (auto [index, letters] : std::vector<std::pair<std::uint64_t, std::string>>{
             {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}})
        EXPECT_EQ(xlsx::xlsx_column_letters(index), letters) << index;
}

// The second argument selects the template. Without pictures the archive must not name any media
// or drawing part, since a reference to an absent part would make the workbook inconsistent.
TEST(UserWorkbook, TheTemplateHoldsTheHeaderAndOneSampleRowOnly) {
    auto bytes = write_user_template_xlsx({template_sample_row()}, true);
    ASSERT_TRUE(bytes);
    // Compares names and order at once, so an extra part fails here as well.
    EXPECT_EQ(names_in_order(*bytes),
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                        "xl/styles.xml", "xl/worksheets/sheet1.xml"}));
    auto parts = parts_of(*bytes);
    const std::string& types = parts["[Content_Types].xml"];
    EXPECT_EQ(types.find("jpeg"), std::string::npos);
    EXPECT_EQ(types.find("png"), std::string::npos);
    EXPECT_EQ(types.find("drawing"), std::string::npos);
    EXPECT_NE(parts["xl/workbook.xml"].find(R"(<sheet name="用户导入模板" sheetId="1" r:id="rId1"/>)"), std::string::npos);
    const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
    EXPECT_TRUE(sheet.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet"));
    // The blank after the tag name keeps other elements that begin with "row" out of the count.
    // The two are the header and the sample.
    EXPECT_EQ(count(sheet, "<row "), 2);
    EXPECT_NE(sheet.find(R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"), std::string::npos);
    EXPECT_NE(sheet.find(R"(<col min="1" max="1" width="9" customWidth="1"/>)"), std::string::npos);
    EXPECT_NE(sheet.find(R"(<col min="11" max="11" width="16" customWidth="1"/>)"), std::string::npos);
    // Header cells use style 1 and data cells style 2. Texts are stored inline in the cell, which
    // is why the list of parts has no shared strings.
    EXPECT_NE(sheet.find(R"(<row r="1" ht="28" customHeight="1"><c r="A1" t="inlineStr" s="1"><is><t>编号</t></is></c>)"),
              std::string::npos);
    EXPECT_NE(sheet.find(R"(<c r="K2" t="inlineStr" s="2"><is><t>在此单元格插入或嵌入正面人脸照</t></is></c></row>)"),
              std::string::npos);
    EXPECT_EQ(sheet.find("<drawing"), std::string::npos);
}

// Five accounts, three pictures: an account without a picture and one whose picture has no bytes
// get none, while one whose header cannot be read is still drawn. Checks the parts, the escaped
// texts and the exact place of the pictures.
TEST(UserWorkbook, TheRosterDrawsEachPhotoIntoItsRow) {
    std::vector<UserExportRow> rows;
    rows.push_back(row("1", UserPicture{PictureKind::Png, make_png(4000, 1000)}));
    rows.push_back(row("2"));
    rows.push_back(row("3", UserPicture{PictureKind::Png, make_png(10, 10)}));
    rows.push_back(row("4", UserPicture{PictureKind::Png, ""}));  // no byte: no picture
    // The PNG signature followed by bytes that are no header, so the kind is known but the size
    // cannot be read.
    rows.push_back(row("5", UserPicture{PictureKind::Png, "\x89PNG\r\n\x1a\n-cut"}));
    rows[1].cells[2] = "<O'Brien & \"Co\">\x01\ttab";
    auto bytes = write_user_template_xlsx(std::move(rows), false);
    ASSERT_TRUE(bytes);
    // Media files are numbered by picture and not by account: face_2 belongs to account 3 and
    // face_3 to account 5.
    EXPECT_EQ(names_in_order(*bytes),
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                        "xl/styles.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels",
                                        "xl/media/face_1.png", "xl/media/face_2.png", "xl/media/face_3.png",
                                        "xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels"}));
    auto parts = parts_of(*bytes);
    const std::string& types = parts["[Content_Types].xml"];
    EXPECT_NE(types.find(R"(<Default Extension="png" ContentType="image/png"/>)"), std::string::npos);
    EXPECT_EQ(types.find("image/jpeg"), std::string::npos);
    EXPECT_NE(types.find(R"(<Override PartName="/xl/drawings/drawing1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>)"),
              std::string::npos);
    EXPECT_NE(parts["xl/workbook.xml"].find(R"(name="员工花名册")"), std::string::npos);
    const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
    // Each of the five data rows gets the tall height, with or without a picture.
    EXPECT_EQ(count(sheet, R"(ht="72" customHeight="1")"), 5);
    EXPECT_NE(sheet.find("<t>&lt;O&apos;Brien &amp; &quot;Co&quot;&gt;\ttab</t>"), std::string::npos);
    // K3 is the photo cell of account 2, which has no picture. The cell is still written, with an
    // empty text.
    EXPECT_NE(sheet.find(R"(<c r="K3" t="inlineStr" s="2"><is><t></t></is></c>)"), std::string::npos);
    EXPECT_NE(sheet.find(R"(<drawing r:id="rId1"/>)"), std::string::npos);
    // The picture is stored with its original bytes; it is scaled only by the size of the drawing.
    EXPECT_EQ(parts["xl/media/face_1.png"], make_png(4000, 1000));

    const std::string& drawing = parts["xl/drawings/drawing1.xml"];
    // 4000 x 1000 fits the box by its width; the third data row is sheet row 4, zero-based row 3.
    EXPECT_NE(drawing.find("<xdr:from><xdr:col>10</xdr:col><xdr:colOff>57150</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>333987</xdr:rowOff></xdr:from>"),
              std::string::npos);
    // The far corner is the near one plus the size: 57150 + 985700 = 1042850 across and 333987 +
    // 246425 = 580412 down. The height is a quarter of the width, as in 4000 by 1000. A row of 72
    // points is 914400 units high, and (914400 - 246425) / 2, rounded down, gives the 333987 that
    // centres the picture.
    EXPECT_NE(drawing.find("<xdr:to><xdr:col>10</xdr:col><xdr:colOff>1042850</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>580412</xdr:rowOff></xdr:to>"),
              std::string::npos);
    EXPECT_NE(drawing.find(R"(<a:ext cx="985700" cy="246425"/>)"), std::string::npos);
    EXPECT_NE(drawing.find("<xdr:row>3</xdr:row>"), std::string::npos);
    // 10 x 10 grows to the box's height; an unreadable header is drawn as the same square.
    EXPECT_EQ(count(drawing, R"(<a:ext cx="800100" cy="800100"/>)"), 2);
    // The third picture belongs to account 5. Its shape id, its name and its relationship id all
    // carry the picture's number, so they have to be counted in step.
    EXPECT_NE(drawing.find(R"(<xdr:cNvPr id="3" name="Face_3"/>)"), std::string::npos);
    EXPECT_NE(drawing.find(R"(<a:blip r:embed="rId3"/>)"), std::string::npos);
    EXPECT_NE(parts["xl/drawings/_rels/drawing1.xml.rels"].find(
                  R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/face_2.png"/>)"),
              std::string::npos);
}

// A content type is declared for the kinds that occur, so a roster with nothing but JPEG pictures
// must not mention PNG.
TEST(UserWorkbook, JpegPicturesGetTheirOwnDefault) {
    std::vector<UserExportRow> rows{row("1", UserPicture{PictureKind::Jpeg, make_jpeg(64, 64)})};
    auto parts = parts_of(*write_user_template_xlsx(std::move(rows), false));
    EXPECT_NE(parts["[Content_Types].xml"].find(R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"), std::string::npos);
    EXPECT_EQ(parts["[Content_Types].xml"].find("image/png"), std::string::npos);
    EXPECT_TRUE(parts.contains("xl/media/face_1.jpeg"));
}

// The writer's drawing is read by the same reader that serves uploaded workbooks, so a change to
// the anchors or relationships on one side alone shows up here.
TEST(UserWorkbook, ARosterReadsBackWithItsPhotosInTheirRows) {
    std::vector<UserExportRow> rows;
    rows.push_back(row("1", UserPicture{PictureKind::Png, make_png(120, 160)}));
    rows.push_back(row("2"));
    rows.push_back(row("3", UserPicture{PictureKind::Jpeg, make_jpeg(200, 200)}));
    auto bytes = write_user_template_xlsx(std::move(rows), false);
    ASSERT_TRUE(bytes);
    // Accepts each picture and passes on what it found. It dereferences the size and the kind
    // unchecked, which holds because the two pictures written above are both readable. data_url
    // gets plain base64 here, without a prefix, and the comparison below expects just that.
    auto photos = xlsx::read_row_photos(*bytes, [](std::string b) -> std::expected<xlsx::AcceptedPhoto, std::string> {
        auto size = read_image_size(b);
        return xlsx::AcceptedPhoto{encoding::base64_encode(b), std::string(picture_mime(*picture_kind(b))),
                                   static_cast<std::int32_t>(size->width), static_cast<std::int32_t>(size->height)};
    });
    ASSERT_TRUE(photos);
    ASSERT_EQ(photos->photos.size(), 2u);
    EXPECT_EQ(photos->photos[0].sheet, "员工花名册");
    // Rows are sheet rows counted from 1 with the header, so account 1 is in row 2 and account 3
    // in row 4. The gap shows that the account without a photo is not closed up.
    EXPECT_EQ(photos->photos[0].row, 2u);
    EXPECT_EQ(photos->photos[0].photo->width, 120);
    EXPECT_EQ(photos->photos[0].photo->data_url, encoding::base64_encode(make_png(120, 160)));
    EXPECT_EQ(photos->photos[1].row, 4u);
    EXPECT_EQ(photos->photos[1].photo->mime, "image/jpeg");
    EXPECT_EQ(photos->photos[1].link, xlsx::PictureLink::Drawing);
}

}  // namespace
}  // namespace tessaro::users_xlsx
