/*
 * Assembles a complete .xlsx package in memory from worksheet documents that are already finished.
 * Callers first build each sheet's XML, appending cells with write_xlsx_text_cell, and then pass
 * the sheets to write_xlsx_workbook. That function walks the list once to collect the per-sheet
 * fragments of the content types, the workbook and its relationships, wraps them in their root
 * elements, and hands all parts to the ZIP writer. The two public functions share no state; they
 * meet only in the style numbers, which are positions in the cellXfs list of kWorkbookStyles.
 */
#include "core/xlsx/workbook_writer.hpp"

#include "core/xlsx/ooxml_names.hpp"
#include "core/xlsx/xlsx_text.hpp"
#include "core/zip/zip_writer.hpp"

namespace tessaro::xlsx {

// Four fonts (regular navy, bold near-white, bold navy, bold dark red), eight fills, a thin border,
// and the nine cell formats that the style numbers name.
const std::string_view kWorkbookStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "  <fonts count=\"4\">\n"
    "    <font><sz val=\"10\"/><color rgb=\"FF151E33\"/><name val=\"Microsoft YaHei UI\"/></font>\n"
    "    <font><b/><sz val=\"10\"/><color rgb=\"FFF6FBFE\"/><name val=\"Microsoft YaHei UI\"/></font>\n"
    "    <font><b/><sz val=\"10\"/><color rgb=\"FF151E33\"/><name val=\"Microsoft YaHei UI\"/></font>\n"
    "    <font><b/><sz val=\"10\"/><color rgb=\"FFB83232\"/><name val=\"Microsoft YaHei UI\"/></font>\n"
    "  </fonts>\n"
    "  <fills count=\"8\">\n"
    "    <fill><patternFill patternType=\"none\"/></fill>\n"
    "    <fill><patternFill patternType=\"gray125\"/></fill>\n"
    "    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF151E33\"/></patternFill></fill>\n"
    "    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFE9F2F7\"/></patternFill></fill>\n"
    "    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFF7ECD9\"/></patternFill></fill>\n"
    "    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFDCECF6\"/></patternFill></fill>\n"
    "    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFF1F5F9\"/></patternFill></fill>\n"
    "    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFF8E2E4\"/></patternFill></fill>\n"
    "  </fills>\n"
    "  <borders count=\"2\">\n"
    "    <border><left/><right/><top/><bottom/><diagonal/></border>\n"
    "    <border>\n"
    "      <left style=\"thin\"><color rgb=\"FFC7D9E3\"/></left>\n"
    "      <right style=\"thin\"><color rgb=\"FFC7D9E3\"/></right>\n"
    "      <top style=\"thin\"><color rgb=\"FFC7D9E3\"/></top>\n"
    "      <bottom style=\"thin\"><color rgb=\"FFC7D9E3\"/></bottom>\n"
    "      <diagonal/>\n"
    "    </border>\n"
    "  </borders>\n"
    "  <cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>\n"
    "  <cellXfs count=\"9\">\n"
    "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyBorder=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"2\" fillId=\"3\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"2\" fillId=\"4\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"2\" fillId=\"5\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"6\" borderId=\"1\" xfId=\"0\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"3\" fillId=\"7\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\" wrapText=\"1\"/></xf>\n"
    "    <xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\"/></xf>\n"
    "  </cellXfs>\n"
    "</styleSheet>";

namespace {

// Leaves the root's start tag open, without its closing ">", so that the caller can add further
// attributes, as the workbook part does with xmlns:r. Both arguments go in unescaped and must
// already be valid XML.
std::string part_start(std::string_view root, std::string_view ns) {
    std::string x(kXmlDeclaration);
    x += '<';
    x += root;
    x += " xmlns=\"";
    x += ns;
    x += '"';
    return x;
}

// Nothing is escaped here, which holds because callers pass only constants and generated ids and
// paths. A target is resolved against the folder of the part that owns the relationships:
// "worksheets/sheet1.xml" seen from xl/workbook.xml means xl/worksheets/sheet1.xml.
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
    std::string x = "<Relationship Id=\"";
    x += id;
    x += "\" Type=\"";
    x += type;
    x += "\" Target=\"";
    x += target;
    x += "\"/>";
    return x;
}

}  // namespace

// Takes the list by value so that the sheet texts can be moved into the package; a caller that
// passes an rvalue avoids copying them. Tab names are not compared with each other, so keeping
// them distinct is up to the caller.
std::expected<std::string, std::string> write_xlsx_workbook(std::vector<XlsxSheet> sheets) {
    if (sheets.empty()) return std::unexpected(std::string("a workbook needs at least one sheet"));

    std::string overrides, sheet_list, relationships;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // One number ties the sheet's part name, content type override, sheetId and relationship
        // id together: index 0 gives sheet1.xml, sheetId 1 and rId1. The loop that adds the
        // entries must number the same way, or the relationships point at absent parts.
        const std::string n = std::to_string(i + 1);
        overrides += "<Override PartName=\"/xl/worksheets/sheet" + n + ".xml\" ContentType=\"";
        overrides += kWorksheetContentType;
        overrides += "\"/>";
        sheet_list += "<sheet name=\"";
        // The tab name is the only caller text in the parts built here, so it alone needs
        // escaping: "A&B" is stored as "A&amp;B".
        append_xml_escaped(sheet_list, sheets[i].name);
        sheet_list += "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        relationships += relationship("rId" + n, kWorksheetRelationship, "worksheets/sheet" + n + ".xml");
    }
    // One past the last sheet's number keeps the id unique: three sheets use rId1 to rId3 and the
    // styles get rId4. No element refers to this id; readers find the style sheet by the
    // relationship type.
    relationships += relationship("rId" + std::to_string(sheets.size() + 1), kStylesRelationship, "styles.xml");

    std::string content_types = part_start("Types", kContentTypesNamespace) + ">\n";
    content_types += "  <Default Extension=\"rels\" ContentType=\"";
    content_types += kRelationshipsContentType;
    // The xml default gives only a generic type, so the workbook, the styles and each sheet need
    // an override naming their real one.
    content_types += "\"/>\n  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
    content_types += "  <Override PartName=\"/xl/workbook.xml\" ContentType=\"";
    content_types += kWorkbookContentType;
    content_types += "\"/>\n  <Override PartName=\"/xl/styles.xml\" ContentType=\"";
    content_types += kStylesContentType;
    content_types += "\"/>\n  " + overrides + "\n</Types>";

    std::string package_rels = part_start("Relationships", kPackageRelationshipsNamespace) + ">\n  ";
    package_rels += relationship("rId1", kOfficeDocumentRelationship, "xl/workbook.xml");
    package_rels += "\n</Relationships>";

    // The r prefix has to be declared on the root because every sheet element in sheet_list
    // carries an r:id attribute.
    std::string workbook = part_start("workbook", kSpreadsheetNamespace) + " xmlns:r=\"";
    workbook += kRelationshipsNamespace;
    workbook += "\">\n  <sheets>" + sheet_list + "</sheets>\n</workbook>";

    std::string workbook_rels = part_start("Relationships", kPackageRelationshipsNamespace) + ">\n  ";
    workbook_rels += relationships + "\n</Relationships>";

    std::vector<zip::ZipEntry> entries;
    // Five fixed parts (content types, two relationship parts, workbook, styles) plus one per
    // sheet.
    entries.reserve(5 + sheets.size());
    entries.push_back({"[Content_Types].xml", std::move(content_types)});
    entries.push_back({"_rels/.rels", std::move(package_rels)});
    entries.push_back({"xl/workbook.xml", std::move(workbook)});
    entries.push_back({"xl/_rels/workbook.xml.rels", std::move(workbook_rels)});
    entries.push_back({"xl/styles.xml", std::string(kWorkbookStyles)});
    // Only the xml member is moved out, and the names were already copied into sheet_list above.
    for (std::size_t i = 0; i < sheets.size(); ++i)
        entries.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", std::move(sheets[i].xml)});
    return zip::write_zip(std::move(entries), zip::kDefaultDeflateLevel);
}

// The reference joins a zero-based column and a one-based row: column 2, row 5 gives "C5". No row
// element is written, so the caller opens and closes it and appends cells from left to right. The
// style is not range-checked.
void write_xlsx_text_cell(std::string& sheet, std::uint64_t column, std::uint64_t row, int style,
                          std::string_view text) {
    sheet += "<c r=\"";
    sheet += xlsx_column_letters(column);
    sheet += std::to_string(row);
    sheet += "\" s=\"";
    sheet += std::to_string(style);
    // The s attribute is still open here, so this branch closes both its quote and the element.
    // The styled cell keeps its border and fill. The test sees the unescaped text: a string of
    // nothing but dropped control characters still becomes an inline string cell, with empty
    // content.
    if (text.empty()) {
        sheet += "\"/>";
        return;
    }
    // An inline string keeps the text inside the sheet, which is why the package carries no shared
    // strings part.
    sheet += "\" t=\"inlineStr\"><is><t>";
    append_xml_escaped(sheet, text);
    sheet += "</t></is></c>";
}

}  // namespace tessaro::xlsx
