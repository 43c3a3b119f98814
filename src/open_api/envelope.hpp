#pragma once
// The envelope of every open-interface answer: a JSON object with "ok" true and the operation's own
// keys, or exactly "code", "error" and "ok" false with the failure's status. Keys are written in
// ascending byte order at every level.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/db/error.hpp"
#include "core/http/response.hpp"
#include "core/json.hpp"

namespace tessaro::open_api {

// A refusal of the open interface: status, upper-case code and a Chinese message.
struct OpenFailure {
    std::uint16_t status = 500;
    std::string code;
    std::string message;
};

template <class T>
using OpenResult = std::expected<T, OpenFailure>;

// What an open route's own work gives: the status and the answer object (with "ok" set by the route).
struct OpenAnswer {
    std::uint16_t status = 200;
    Json body;
};

http::Response open_failure_response(const OpenFailure& failure);

// A database failure inside an open body: 500 DB_ERROR "数据库错误: " and the database's text.
OpenFailure open_db_failure(const db::DbError& e);

// A database result as an open result, its failure as open_db_failure.
template <class T>
OpenResult<T> open_db(db::DbResult<T> result) {
    if (!result) return std::unexpected(open_db_failure(result.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(result).value();
}

// The reason phrase registered for the status ("Not Found"), or "" for a status without one.
std::string_view reason_phrase(std::uint16_t status);
// The phrase, or "HTTP_ERROR" for a status without one.
std::string_view reason_or_http_error(std::uint16_t status);

}  // namespace tessaro::open_api
