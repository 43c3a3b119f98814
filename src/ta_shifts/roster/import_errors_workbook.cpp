/*
 * Turns posted import errors into a downloadable workbook. The handler checks the session and the
 * writer role, renders the rows as worksheet XML and hands that single sheet to the workbook
 * writer, which returns the bytes of the response body. Nothing is kept between requests.
 */
#include "ta_shifts/roster/import_errors_workbook.hpp"

#include <array>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/xlsx/ooxml_names.hpp"
#include "core/xlsx/workbook_writer.hpp"
#include "core/xlsx/xlsx_text.hpp"
#include "ta_shifts/roster/roster_access.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kWorkbookFailed{500, "生成异常明细表失败"};
constexpr std::string_view kSheetName = "导入异常明细";
constexpr std::string_view kFileName = "roster-import-errors.xlsx";

struct Column {
    std::string_view width;
    std::string_view header;
    int style;  // of the data cells
};
// The order here must match the values array in import_errors_sheet, which pairs cells with
// columns by index.
constexpr std::array<Column, 5> kColumns{{
    {"12", "原行号", 4},
    {"18", "员工标识", 0},
    {"16", "排班日期", 4},
    {"24", "原填班次/时段", 0},
    {"52", "失败原因（修正后可重新导入）", 7},
}};

}  // namespace

std::string import_errors_sheet(const std::vector<ImportErrorRow>& rows) {
    std::string x(xlsx::kXmlDeclaration.substr(0, xlsx::kXmlDeclaration.size() - 1));
    // A size estimate to save reallocations; longer rows still fit, as the string grows.
    x.reserve(1024 + rows.size() * 256);
    x += "<worksheet xmlns=\"";
    x += xlsx::kSpreadsheetNamespace;
    // The worksheet schema fixes the order sheetViews, cols, sheetData. The split of one row keeps
    // the header in view while scrolling.
    x += "\"><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
         "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews><cols>";
    // Column numbers in cols start at 1, whereas the cell writer is given the index from 0.
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        const std::string n = std::to_string(c + 1);
        x += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"";
        x += kColumns[c].width;
        x += "\" customWidth=\"1\"/>";
    }
    x += "</cols><sheetData><row r=\"1\" ht=\"26\" customHeight=\"1\">";
    for (std::size_t c = 0; c < kColumns.size(); ++c) xlsx::write_xlsx_text_cell(x, c, 1, 1, kColumns[c].header);
    x += "</row>";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ImportErrorRow& r = rows[i];
        const std::uint64_t row = i + 2;
        x += "<row r=\"" + std::to_string(row) + "\" ht=\"24\" customHeight=\"1\">";
        // The row number becomes text too, since the text cell writer is used for all five
        // columns.
        const std::array<std::string, 5> values{std::to_string(r.row_no), r.employee_key, r.work_date, r.shift_key,
                                                r.reason};
        for (std::size_t c = 0; c < kColumns.size(); ++c)
            xlsx::write_xlsx_text_cell(x, c, row, kColumns[c].style, values[c]);
        x += "</row>";
    }
    x += "</sheetData></worksheet>";
    return x;
}

Result<http::Response> export_schedule_import_errors(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(ErrorXlsxInput input, http::read_json<ErrorXlsxInput>(req));
    TRY_DO(require_roster_writer(who));
    std::vector<xlsx::XlsxSheet> sheets;
    sheets.push_back({std::string(kSheetName), import_errors_sheet(input.errors)});
    // The sheet text already holds copies, so the rows are released before the workbook is built
    // to keep peak memory down.
    input.errors.clear();
    auto bytes = xlsx::write_xlsx_workbook(std::move(sheets));
    if (!bytes) return std::unexpected(kWorkbookFailed);
    http::Response r;
    r.headers.set("content-type", std::string(xlsx::kXlsxMediaType));
    // The name is plain ASCII without quotes, so it can stand in the header unescaped.
    r.headers.set("content-disposition", "attachment; filename=\"" + std::string(kFileName) + "\"");
    r.body = std::move(*bytes);
    return r;
}

}  // namespace tessaro::ta
