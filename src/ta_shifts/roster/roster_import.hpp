#pragma once
// The roster import: the matched sheet rows (import_rows.hpp) compared with the stored roster and,
// unless it is a dry run, written with their undo snapshot in one transaction, under the
// organisation's roster lock and on cells read there FOR UPDATE; then the touched days are evaluated
// again. Of two rows for one employee and date the later one counts. A clear row always removes its
// stored cell; otherwise approved leave and "fill_empty_only" keep a stored cell, and a row equal to
// the stored cell but for its note changes nothing. The answer counts every rejected row in
// `error_count` and lists the first 500 in `error_rows`, in the form the rejected-rows workbook takes.

#include <cstdint>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/roster/bulk_input.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

inline constexpr std::size_t kMaxImportPreviewItems = 40;

// `source` is the word written into the cells ("import").
Result<Json> import_schedules(const db::DbPool& pool, const DepartmentScope& scope, const ImportSchedulesInput& input,
                              std::int32_t org_num, std::int32_t actor_id, std::string_view source,
                              const Clock& clock);

// POST /api/ta/schedules/import, with the audit row "ta.schedule.import" of a real import.
Result<http::Response> import_schedules_route(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
