/*
 * Builds the workbook as a set of XML parts and packs them into one ZIP. write_user_template_xlsx
 * first finds the rows whose picture can be drawn, because the content types, the sheet's drawing
 * reference and the drawing parts depend on the result. The helpers produce the text of the
 * individual parts, which refer to each other by path and relationship id, so a path or id changed
 * in one part must be changed in its partner too. Calls share nothing but the constant tables for
 * columns, styles and the photo box.
 */
#include "users/user_workbook.hpp"

#include <string_view>

#include "core/pictures/picture_size.hpp"
#include "core/xlsx/ooxml_names.hpp"
#include "core/xlsx/picture_drawing.hpp"
#include "core/xlsx/xlsx_text.hpp"
#include "core/zip/zip_writer.hpp"

namespace tessaro::users_xlsx {

namespace {

using namespace std::string_view_literals;

// The width is kept as text because it goes into the column's XML attribute unchanged.
struct Column {
    std::string_view header;
    std::string_view width;
};

// An entry's position is its column, and UserExportRow::cells follows the same order, so moving an
// entry means moving its text in the cells and in template_sample_row as well. The photo heading
// must stay at index kPhotoColumn, where the pictures are anchored.
constexpr std::array<Column, kUserColumns> kColumns{{
    {"编号", "9"},
    {"登录账号", "22"},
    {"用户名称", "16"},
    {"工号", "14"},
    {"卡号", "16"},
    {"电话", "18"},
    {"用户邮箱", "26"},
    {"部门", "20"},
    {"角色", "16"},
    {"用户英文名", "18"},
    {"人脸照片", "16"},
}};

// Photos fit a box of 985,700 by 800,100 EMU, centred in a cell of column K taken as 1,100,000 EMU
// wide and 72 points (914,400 EMU) high, the height of every data row.
constexpr xlsx::PictureBox kPhotoBox{985700, 800100, 100000, 1100000, 914400};

// A cell's style number is a position in cellXfs: worksheet_xml uses 1 for the header row and 2
// for data rows, so a new format belongs at the end. Excel reserves fills 0 and 1 for none and
// gray125, which is why the header's solid fill is number 2. The count attributes must follow
// their lists.
constexpr std::string_view kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "  <fonts count=\"2\">\n"
    "    <font><sz val=\"11\"/><name val=\"Microsoft YaHei\"/></font>\n"
    "    <font><b/><sz val=\"11\"/><color rgb=\"FF1E293B\"/><name val=\"Microsoft YaHei\"/></font>\n"
    "  </fonts>\n"
    "  <fills count=\"3\">\n"
    "    <fill><patternFill patternType=\"none\"/></fill>\n"
    "    <fill><patternFill patternType=\"gray125\"/></fill>\n"
    "    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFDBEAFE\"/><bgColor indexed=\"64\"/></patternFill></fill>\n"
    "  </fills>\n"
    "  <borders count=\"2\">\n"
    "    <border><left/><right/><top/><bottom/><diagonal/></border>\n"
    "    <border><left style=\"thin\"><color rgb=\"FFE2E8F0\"/></left><right style=\"thin\"><color rgb=\"FFE2E8F0\"/></right>"
    "<top style=\"thin\"><color rgb=\"FFE2E8F0\"/></top><bottom style=\"thin\"><color rgb=\"FFE2E8F0\"/></bottom><diagonal/></border>\n"
    "  </borders>\n"
    "  <cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>\n"
    "  <cellXfs count=\"3\">\n"
    "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>\n"
    "    <xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" "
    "applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyBorder=\"1\" "
    "applyAlignment=\"1\"><alignment vertical=\"center\" wrapText=\"1\"/></xf>\n"
    "  </cellXfs>\n"
    "</styleSheet>";

// A picture of the sheet: its number (from 1), its data row (from 1) and its kind.
struct Numbered {
    // The picture sits in rows[data_row - 1]. Its number is its place in the list plus one: with
    // photos in data rows 1 and 3 only, picture 2 has data_row 3.
    std::size_t data_row;
    PictureKind kind;
};

// The extension must be one that content_types_xml declares, "jpeg" or "png", or the media part
// has no content type.
std::string media_name(std::size_t n, PictureKind kind) {
    return "face_" + std::to_string(n) + "." + std::string(picture_kind_word(kind));
}

// The leading space lets calls be chained after an element name. The value is not escaped, so it
// must be free of quotes and markup; callers pass fixed texts and column numbers.
std::string attr(std::string_view name, std::string_view value) {
    std::string s(" ");
    s += name;
    s += "=\"";
    s += value;
    s += '"';
    return s;
}

// Parts get their type from their extension unless an Override names their path. Relationship
// parts are covered by the "rels" default, and the flags add entries just for the picture kinds
// and drawing that the package holds.
std::string content_types_xml(bool jpeg, bool png, bool drawing) {
    std::string x(xlsx::kXmlDeclaration);
    x += "<Types xmlns=\"" + std::string(xlsx::kContentTypesNamespace) + "\">\n";
    x += "  <Default" + attr("Extension", "rels") + attr("ContentType", xlsx::kRelationshipsContentType) + "/>\n";
    x += "  <Default" + attr("Extension", "xml") + attr("ContentType", "application/xml") + "/>\n";
    if (jpeg) x += "  <Default" + attr("Extension", "jpeg") + attr("ContentType", "image/jpeg") + "/>\n";
    if (png) x += "  <Default" + attr("Extension", "png") + attr("ContentType", "image/png") + "/>\n";
    x += "  <Override" + attr("PartName", "/xl/workbook.xml") + attr("ContentType", xlsx::kWorkbookContentType) + "/>\n";
    x += "  <Override" + attr("PartName", "/xl/worksheets/sheet1.xml") + attr("ContentType", xlsx::kWorksheetContentType) +
         "/>\n";
    x += "  <Override" + attr("PartName", "/xl/styles.xml") + attr("ContentType", xlsx::kStylesContentType) + "/>\n";
    if (drawing)
        x += "  <Override" + attr("PartName", "/xl/drawings/drawing1.xml") + attr("ContentType", xlsx::kDrawingContentType) +
             "/>\n";
    x += "</Types>";
    return x;
}

// Each entry is id, type, target. Targets are relative to the folder of the part that owns the
// relationships, hence "worksheets/sheet1.xml" for the workbook but "../drawings/drawing1.xml" for
// the sheet.
std::string relationships_xml(std::initializer_list<std::array<std::string_view, 3>> rels) {
    std::string x(xlsx::kXmlDeclaration);
    x += "<Relationships xmlns=\"" + std::string(xlsx::kPackageRelationshipsNamespace) + "\">\n";
    for (const auto& [id, type, target] : rels) x += "  <Relationship" + attr("Id", id) + attr("Type", type) + attr("Target", target) + "/>\n";
    x += "</Relationships>";
    return x;
}

// The sheet name is the one thing that template_mode changes; the rows come from the caller in
// both forms. The id rId1 must match the worksheet entry in workbook.xml.rels.
std::string workbook_xml(bool template_mode) {
    std::string x(xlsx::kXmlDeclaration);
    x += "<workbook xmlns=\"" + std::string(xlsx::kSpreadsheetNamespace) + "\" xmlns:r=\"" +
         std::string(xlsx::kRelationshipsNamespace) + "\">\n";
    x += "  <sheets>\n    <sheet name=\"";
    xlsx::append_xml_escaped(x, template_mode ? "用户导入模板"sv : "员工花名册"sv);
    x += "\" sheetId=\"1\" r:id=\"rId1\"/>\n  </sheets>\n</workbook>";
    return x;
}

// The column counts from 0 and the row from 1, so column 10 in row 2 is cell K2. Text is written
// inline, which spares the package a shared-strings part, and is escaped because it may hold
// account data.
void append_cell(std::string& x, std::size_t column, std::size_t row, std::string_view style, std::string_view text) {
    x += "<c r=\"";
    x += xlsx::xlsx_column_letters(column);
    x += std::to_string(row);
    x += "\" t=\"inlineStr\" s=\"";
    x += style;
    x += "\"><is><t>";
    xlsx::append_xml_escaped(x, text);
    x += "</t></is></c>";
}

std::string worksheet_xml(const std::vector<UserExportRow>& rows, bool has_drawing) {
    std::string x;
    // A size estimate that saves reallocations; longer texts still fit, since the string grows.
    x.reserve(rows.size() * 512 + 4096);
    x += xlsx::kXmlDeclaration;
    x += "<worksheet xmlns=\"" + std::string(xlsx::kSpreadsheetNamespace) + "\" xmlns:r=\"" +
         std::string(xlsx::kRelationshipsNamespace) + "\">\n";
    // The header row stays in view while the rows scroll.
    x += "  <sheetViews>\n    <sheetView tabSelected=\"1\" workbookViewId=\"0\">\n"
         "      <pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>\n"
         "    </sheetView>\n  </sheetViews>\n";
    x += "  <sheetFormatPr defaultRowHeight=\"22\"/>\n";
    x += "  <cols>\n";
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        // Column numbers in this element count from 1, unlike the index into kColumns.
        std::string n = std::to_string(i + 1);
        x += "    <col" + attr("min", n) + attr("max", n) + attr("width", kColumns[i].width) + " customWidth=\"1\"/>\n";
    }
    x += "  </cols>\n  <sheetData>\n";
    x += "    <row r=\"1\" ht=\"28\" customHeight=\"1\">";
    for (std::size_t i = 0; i < kColumns.size(); ++i) append_cell(x, i, 1, "1", kColumns[i].header);
    x += "</row>\n";
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Row 1 is the header, so the first data row, k = 0, becomes sheet row 2.
        std::size_t sheet_row = k + 2;
        // 72 points at 12,700 EMU each make the 914,400 EMU cell height in kPhotoBox. Change both
        // together, or the photos lose their vertical centring.
        x += "    <row r=\"" + std::to_string(sheet_row) + "\" ht=\"72\" customHeight=\"1\">";
        for (std::size_t i = 0; i < kUserColumns; ++i) append_cell(x, i, sheet_row, "2", rows[k].cells[i]);
        x += "</row>\n";
    }
    x += "  </sheetData>\n";
    // The worksheet schema fixes the order of child elements, so this must follow sheetData. The
    // id is resolved in sheet1.xml.rels, which is written under the same condition.
    if (has_drawing) x += "  <drawing r:id=\"rId1\"/>\n";
    x += "</worksheet>";
    return x;
}

}  // namespace

UserExportRow template_sample_row() {
    return {{"1", "sample.user", "示例成员", "EMP010", "001", "13800138000", "sample.user@example.com", "研发中心",
             "一般用户", "Sample User", "在此单元格插入或嵌入正面人脸照"},
            std::nullopt};
}

std::expected<std::string, std::string> write_user_template_xlsx(std::vector<UserExportRow> rows, bool template_mode) {
    std::vector<Numbered> numbered;
    bool jpeg = false, png = false;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& picture = rows[k].picture;
        // A row without a drawable picture keeps its cell texts and merely takes no picture
        // number, so media names stay consecutive.
        if (!picture || picture->bytes.empty() || picture->kind == PictureKind::Webp) continue;
        numbered.push_back({k + 1, picture->kind});
        jpeg = jpeg || picture->kind == PictureKind::Jpeg;
        png = png || picture->kind == PictureKind::Png;
    }
    bool drawing = !numbered.empty();

    std::vector<zip::ZipEntry> parts;
    parts.reserve(8 + numbered.size());
    parts.push_back({"[Content_Types].xml", content_types_xml(jpeg, png, drawing)});
    parts.push_back({"_rels/.rels", relationships_xml({{"rId1", xlsx::kOfficeDocumentRelationship, "xl/workbook.xml"}})});
    parts.push_back({"xl/workbook.xml", workbook_xml(template_mode)});
    parts.push_back({"xl/_rels/workbook.xml.rels",
                     relationships_xml({{"rId1", xlsx::kWorksheetRelationship, "worksheets/sheet1.xml"},
                                        {"rId2", xlsx::kStylesRelationship, "styles.xml"}})});
    parts.push_back({"xl/styles.xml", std::string(xlsx::kXmlDeclaration) + std::string(kStyles)});
    parts.push_back({"xl/worksheets/sheet1.xml", worksheet_xml(rows, drawing)});
    if (drawing) {
        parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                         relationships_xml({{"rId1", xlsx::kDrawingRelationship, "../drawings/drawing1.xml"}})});
        std::vector<xlsx::DrawnPicture> drawn;
        drawn.reserve(numbered.size());
        for (std::size_t n = 1; n <= numbered.size(); ++n) {
            const Numbered& p = numbered[n - 1];
            // Not const, because the bytes are moved out below. The optional is known to be
            // filled: the first loop numbered only rows that have a picture.
            UserPicture& picture = *rows[p.data_row - 1].picture;
            std::string name = media_name(n, p.kind);
            // The size must be read before the bytes are moved into the archive entry.
            drawn.push_back({static_cast<std::uint32_t>(kPhotoColumn), p.data_row, "../media/" + name,
                             read_image_size(picture.bytes, SizeRule::Photo)});
            // Pictures are compressed already; they are stored as they are.
            parts.push_back({"xl/media/" + name, std::move(picture.bytes), false});
        }
        // Both drawing parts are built from the same list, so their references to the pictures
        // agree.
        parts.push_back({"xl/drawings/drawing1.xml", xlsx::picture_drawing_xml(drawn, kPhotoBox)});
        parts.push_back({"xl/drawings/_rels/drawing1.xml.rels", xlsx::picture_drawing_relationships_xml(drawn)});
    }
    // The photo bytes now belong to the parts; this frees the cell texts before the archive is
    // built.
    rows.clear();
    return zip::write_zip(std::move(parts));
}

}  // namespace tessaro::users_xlsx
