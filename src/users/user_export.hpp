#pragma once
// GET "/api/users/export-xlsx": the user workbook, either the import template or the roster of the
// organisation's live accounts with their face photos drawn into their rows.

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::users {

inline constexpr std::int64_t kMaxExportedUsers = 2000;

Result<http::Response> export_users_xlsx(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
