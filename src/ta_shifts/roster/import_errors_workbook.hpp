#pragma once
// The workbook of rejected import rows: the rows an import answered in `error_rows`, posted back in
// the order they are to be listed, as one sheet "导入异常明细" (row number, employee key, date, shift
// text, reason) that the administrator corrects and imports again. Reads and writes no table.

#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "ta_shifts/roster/bulk_input.hpp"

namespace tessaro::ta {

// The sheet text: the header row, then the i-th row on sheet row i + 2.
std::string import_errors_sheet(const std::vector<ImportErrorRow>& rows);

// POST /api/ta/schedules/import/error-xlsx, for roster writers.
Result<http::Response> export_schedule_import_errors(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
