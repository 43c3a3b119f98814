#pragma once
// Creating and changing one department: the one operation behind both console routes. Every save runs
// under the organisation's department lock, checks the version token on an update, keeps the tree free
// of cycles and sibling names unique regardless of letter case, accepts only enabled rooms of the
// organisation and writes one audit row.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/json_decode.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"

namespace tessaro::departments {

// The booking kinds a department's members may make, as the console names them.
struct BookingAccess {
    enum class Kind { All, Single, Repeat, None } kind = Kind::All;

    // The stored form in ruvodev_type.
    std::string_view stored() const;
    static bool decode_json(const Json& j, BookingAccess& out, json_decode::DecodeError& err);
};

struct Department {
    std::string name;
    std::string description;
    std::int32_t parent = 0;
    std::int32_t sort = 0;
    std::optional<std::int32_t> default_room;
    std::optional<std::vector<std::int32_t>> rooms;
    std::optional<BookingAccess> booking_access;
    std::optional<std::int16_t> status;
    std::optional<std::string> version;
    TESSARO_FIELDS(Department, name, description, parent, sort, default_room, rooms, booking_access, status, version)
};

// Creates (no id) or updates the department; answers {"id": the department id}.
Result<Json> save_department(const db::DbPool& pool, const auth::ResolvedIdentity& identity,
                             std::optional<std::int32_t> id, const Department& department);

// POST "/api/departments" and PUT "/api/departments/{id}".
Result<http::Response> create_department_route(http::Request& req, const db::DbPool& pool);
Result<http::Response> update_department_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::departments
