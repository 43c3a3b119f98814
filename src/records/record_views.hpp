#pragma once
// The console's list pages read their rows through GET "/api/records/{kind}": departments, roles,
// users, areas, the operation log ("events"), the outside-platform call log ("api-logs"), list
// settings, the department picker ("user-departments") and install packages. PostgreSQL turns each
// row into a JSON object and the rows are joined into one array without being parsed here; the users
// directory can also be read page by page with a search. A department manager (role level 1) reads
// only the users and departments it manages; other levels below administrator read nothing.

#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::records {

inline constexpr std::int64_t kDefaultPageSize = 50;
inline constexpr std::int64_t kMaxPageSize = 200;

Result<http::Response> get_records(http::Request& req, const db::DbPool& pool);

// A substring pattern for ILIKE with "\" as escape character: "\", "%" and "_" match literally.
// None for no text (the caller trims and drops empty text first).
std::optional<std::string> escape_like_pattern(const std::optional<std::string>& text);

struct UsersPage {
    std::int64_t page = 1;
    std::int64_t page_size = kDefaultPageSize;
    std::int64_t offset = 0;
};

// Page 1 for a missing, zero or negative page; 50 rows by default and 1..200 when given; the page is
// limited so that the offset of its first row stays representable.
UsersPage users_page(std::optional<std::int64_t> page, std::optional<std::int64_t> page_size);

}  // namespace tessaro::records
