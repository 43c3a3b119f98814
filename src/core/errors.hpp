#pragma once
// The error values of the console interface and the one mapping of database failures.
//
// Handlers return Result<T>: the value, or a Failure that becomes the whole answer. A Failure is an
// ApiError ({"error": message}), a CodedApiError ({"code", "error"}) or a finished answer (the plain-text
// refusals of the request readers, the envelopes of the open interfaces). Nothing is thrown across layers.

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <variant>

#include "core/db/error.hpp"
#include "core/http/response.hpp"

namespace tessaro {

// A status and a constant message, never composed at run time.
struct ApiError {
    std::uint16_t status;
    std::string_view message;
};

struct CodedApiError {
    std::uint16_t status;
    std::string_view code;
    std::string_view message;
};

inline constexpr std::string_view kDbFailureMessage = "数据操作失败";
// The answer to a body whose content breaks a rule of its form (a length, a count, a required value).
inline constexpr ApiError kCheckInput{400, "请检查提交的内容"};

http::Response api_error_response(const ApiError& e);
http::Response coded_api_error_response(const CodedApiError& e);

// Writes "Database operation failed: " and the cause to standard error and returns 500 "数据操作失败".
ApiError map_db_error(const db::DbError& e);

struct Failure {
    std::variant<ApiError, CodedApiError, http::Response> value;

    Failure(ApiError e) : value(e) {}
    Failure(CodedApiError e) : value(e) {}
    Failure(http::Response r) : value(std::move(r)) {}
    // A database failure passing into a handler's error path is mapped (and logged) here, once.
    Failure(const db::DbError& e) : value(map_db_error(e)) {}
};

http::Response to_response(Failure f);

template <class T>
using Result = std::expected<T, Failure>;

}  // namespace tessaro

#define TESSARO_CONCAT_INNER(a, b) a##b
#define TESSARO_CONCAT(a, b) TESSARO_CONCAT_INNER(a, b)

// TRY(auto x, expr): evaluates an expected; on failure returns its error from the enclosing function
// (converted to that function's error type), else binds the value.
#define TRY(decl, ...) TESSARO_TRY_IMPL(TESSARO_CONCAT(tessaro_try_, __LINE__), decl, __VA_ARGS__)
#define TESSARO_TRY_IMPL(tmp, decl, ...)                          \
    auto tmp = (__VA_ARGS__);                                     \
    if (!tmp) return std::unexpected(std::move(tmp).error());     \
    decl = std::move(tmp).value()

// TRY_DO(expr): the same for an expected whose value is not needed.
#define TRY_DO(...) TESSARO_TRY_DO_IMPL(TESSARO_CONCAT(tessaro_try_, __LINE__), __VA_ARGS__)
#define TESSARO_TRY_DO_IMPL(tmp, ...) \
    auto tmp = (__VA_ARGS__);         \
    if (!tmp) return std::unexpected(std::move(tmp).error())
