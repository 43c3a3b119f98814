#pragma once
// Text pieces every workbook writer needs: XML escaping of cell texts and names, and the column
// letters of a cell reference.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::xlsx {

// The declaration that opens every XML part of a package, with its line break.
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Escaped for element content and attribute values: the quotation mark, ampersand, apostrophe,
// less-than and greater-than signs become entities; code points below U+0020 other than tab, line
// feed and carriage return are dropped (XML cannot carry them); everything else is copied unchanged.
std::string xml_escape_text(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);

// Bijective base 26 of a zero-based column index: 0 "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA".
std::string xlsx_column_letters(std::uint64_t index);

}  // namespace tessaro::xlsx
