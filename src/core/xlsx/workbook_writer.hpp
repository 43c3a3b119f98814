#pragma once
// The system's own small workbooks: finished worksheet texts wrapped with the fixed package parts and
// one fixed style sheet into an .xlsx package held in memory. The style sheet fixes what the cell
// style numbers 0 to 8 mean for every caller (the table below); every value of these workbooks is an
// inline string written by write_xlsx_text_cell.
//
//   0 body text                  3 holiday / weekend mark      6 rest-day cell, rest and clear keys
//   1 main header row            4 centred cell                7 error reason (dark red, wrapped)
//   2 secondary header, titles   5 cell with custom hours      8 bold body text (names)

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::xlsx {

struct XlsxSheet {
    std::string name;  // the tab name, escaped when written
    std::string xml;   // the complete worksheet document, stored byte for byte
};

// The fixed style sheet (xl/styles.xml).
extern const std::string_view kWorkbookStyles;

// The package of the sheets, in order (sheet n is xl/worksheets/sheet{n}.xml with relationship rId{n};
// the style sheet takes the relationship after the last sheet). Every entry is deflated at level 6 and
// dated 1980-01-01 00:00:00; the sheet texts are moved into it. Fails with the ZIP writer's error text, or for an empty list.
std::expected<std::string, std::string> write_xlsx_workbook(std::vector<XlsxSheet> sheets);

// Appends one cell at the zero-based column and one-based row: an inline string cell of the escaped
// text, or a cell carrying only its style when the text is empty.
void write_xlsx_text_cell(std::string& sheet, std::uint64_t column, std::uint64_t row, int style,
                          std::string_view text);

}  // namespace tessaro::xlsx
