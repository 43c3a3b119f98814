#pragma once
// POST "/api/users/extract-xlsx-photos": the face photos of an uploaded workbook by sheet and row, the
// first step of a user import whose rows the browser reads itself. Reads and writes no table.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::users {

inline constexpr std::size_t kWorkbookUploadLimit = 67108864;  // 64 MiB

Result<http::Response> extract_xlsx_photos(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
