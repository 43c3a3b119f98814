#pragma once
// The small rules the open directory writers share: the management checks of department and
// employee writers, the character-count limits of their texts, the reading of an employee status
// word, and the turning of a refusal of the people area's guards into an open-interface failure
// (the status and message kept, a code chosen by the status). All pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/auth/identity.hpp"
#include "core/db/error.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "open_api/envelope.hpp"

namespace tessaro::open_api::people {

// Administrators, and holders of the department rule 34 at any level.
OpenResult<void> check_department_manager(const auth::ResolvedIdentity& identity);
// Rule 30 at level 1 or 2, answered 403 FORBIDDEN "当前账号没有此权限".
OpenResult<void> check_user_manager(const auth::ResolvedIdentity& identity);

// Each true when a present text breaks the limit (counted in Unicode characters); absent passes.
bool exceeds_chars(const std::optional<std::string>& text, std::size_t limit);
inline bool exceeds_128_chars(const std::optional<std::string>& t) { return exceeds_chars(t, 128); }
inline bool exceeds_64_chars(const std::optional<std::string>& t) { return exceeds_chars(t, 64); }
inline bool exceeds_1000_chars(const std::optional<std::string>& t) { return exceeds_chars(t, 1000); }
inline bool exceeds_255_chars(const std::optional<std::string>& t) { return exceeds_chars(t, 255); }
inline bool exceeds_75_chars(const std::optional<std::string>& t) { return exceeds_chars(t, 75); }
inline bool exceeds_20_chars(const std::optional<std::string>& t) { return exceeds_chars(t, 20); }
// Also true for a present empty text.
bool empty_or_over_1000_chars(const std::optional<std::string>& text);

// Present texts trimmed of Unicode white space, absent ones left absent.
std::optional<std::string> trim_text(const std::optional<std::string>& text);
// Trimmed, with the ASCII letters lower-cased.
std::optional<std::string> trim_lowercase_text(const std::optional<std::string>& text);

// The enable state a body asks for: `enabled` when given, else the status word ("active" and
// "enabled" enable, "left", "disabled" and "inactive" disable); none leaves the state alone.
std::optional<bool> parse_user_status(std::optional<bool> enabled, const std::optional<std::string>& status);

// The reloaded record, else {"id": id}.
Json id_json_object(std::optional<Json> record, std::int32_t id);

// The status and message of a refusal of the people area (a database failure arrives as 500
// "数据操作失败").
struct Refusal {
    std::uint16_t status = 500;
    std::string message;
};
Refusal refusal_of(const Failure& failure);

// 409 CONFLICT, 404 NOT_FOUND, 400 COMMON_AREA_LIMIT_EXCEEDED (a message holding "最多") or
// INVALID_PARAMS, 403 FORBIDDEN, and any other status the fallback code.
OpenFailure map_user_error_to_open_code(const Failure& failure, std::string_view fallback = "FORBIDDEN");

template <class T>
OpenResult<T> open_user_result(Result<T> result, std::string_view fallback = "FORBIDDEN") {
    if (!result) return std::unexpected(map_user_error_to_open_code(result.error(), fallback));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

inline OpenFailure open_failure(std::uint16_t status, std::string_view code, std::string_view message) {
    return OpenFailure{status, std::string(code), std::string(message)};
}

// A database step of an open operation: its failure becomes 500 DB_ERROR with the database's text,
// or with the operation's own message when one is given.
template <class T>
OpenResult<T> db_step(db::DbResult<T> result) {
    if (!result) return std::unexpected(open_db_failure(result.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}
template <class T>
OpenResult<T> db_step(db::DbResult<T> result, std::string_view message) {
    if (!result) return std::unexpected(open_failure(500, "DB_ERROR", message));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}
// A step of the shared code (a lock, an audit row) whose failure the operation answers with its own
// 500 DB_ERROR message.
template <class T>
OpenResult<T> step(Result<T> result, std::string_view message) {
    if (!result) return std::unexpected(open_failure(500, "DB_ERROR", message));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

// The current Unix time in whole seconds.
std::int64_t unix_now();

}  // namespace tessaro::open_api::people
