#pragma once
// GET and PUT "/api/settings/list-display": the organisation's default list page size with the
// version of its row, and saving a new size. A save runs under the organisation's settings lock and
// checks, under it, that the row is still the one the client read (409 otherwise); a size equal to the
// one in force writes nothing, any other writes the row and one audit row (settings.list_display).

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::list_display {

Result<http::Response> get_list_display(http::Request& req, const db::DbPool& pool);
Result<http::Response> update_list_display(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::list_display
