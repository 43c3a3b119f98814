#pragma once
// GET "/api/users/export-xlsx": the user workbook, either the import template or the roster of the
// organisation's live accounts with their face photos drawn into their rows.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::users {

inline constexpr std::int64_t kMaxExportedUsers = 2000;

// The pieces of `ids` (comma-separated, each trimmed) that read as signed 32-bit integers, in order,
// repeats kept.
std::vector<std::int32_t> parse_export_ids(std::string_view ids);

Result<http::Response> export_users_xlsx(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
