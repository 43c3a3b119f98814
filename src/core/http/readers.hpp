#pragma once
// The standard request readers. Their refusals are plain-text answers, not the JSON error body:
//   JSON body:    415 without a JSON content type, 413 over the route's limit, 400 for text that is not
//                 JSON, 422 for JSON that does not fit the record (missing, repeated or mistyped field,
//                 number out of range). Unknown keys are ignored; null and absent mean no value.
//   query string: 400 "Failed to deserialize query string: ..."; unknown keys are ignored.
//   path:         400 "Invalid URL: ..." for a parameter that does not parse.
// Text that holds U+0000 (NUL) is refused by all three (400, with kNulRefusal in the detail): no
// column of the database can store it, so it must never reach a statement.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/http/json_decode.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/text.hpp"

namespace tessaro::http {

inline constexpr std::size_t kMaxJsonDepth = 128;
inline constexpr std::string_view kNulRefusal = "invalid string: the character U+0000 (NUL) is not allowed";

// Whether the request declares a JSON body ("application/json" or "application/...+json").
bool has_json_content_type(const Request& req);

// Parses a JSON text, refusing keys given twice in one object and nesting deeper than kMaxJsonDepth.
// On failure returns the answer to send (400 or 422 with the reader's text).
Result<Json> parse_json_body_text(std::string_view text);

Response body_too_large_response();

// The raw body, or 413 when it was longer than the route's limit.
Result<std::string_view> read_raw_body(const Request& req);

// Reads the body into T (a record, a list of records, or raw JSON).
template <class T>
Result<T> read_json(const Request& req) {
    if (!has_json_content_type(req))
        return std::unexpected(text_response(415, "Expected request with `Content-Type: application/json`"));
    if (req.body_too_large) return std::unexpected(body_too_large_response());
    TRY(Json doc, parse_json_body_text(req.body));
    T out{};
    json_decode::DecodeError err;
    if (!json_decode::decode(doc, out, err))
        return std::unexpected(
            text_response(422, "Failed to deserialize the JSON body into the target type: " + err.text()));
    return out;
}

// Percent-decoding of query strings ('+' is a blank) and of path segments. Malformed escapes stay as
// written; bytes that are not UTF-8 become U+FFFD.
std::string decode_query_component(std::string_view s);
std::string decode_path_component(std::string_view s, bool* valid_utf8 = nullptr);

// The key and value pairs of a query string, decoded, in order.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);

namespace text_parse {

// Reads a whole decimal integer the strict way: optional sign ('+' always, '-' when signed), digits
// only. Error texts are those of the usual integer parser.
template <class T>
bool parse_integer(std::string_view s, T& out, std::string& err) {
    if (s.empty()) {
        err = "cannot parse integer from empty string";
        return false;
    }
    bool negative = false;
    std::string_view digits = s;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty() || (negative && std::is_unsigned_v<T>)) {
            err = "invalid digit found in string";
            return false;
        }
    }
    for (char c : digits)
        if (c < '0' || c > '9') {
            err = "invalid digit found in string";
            return false;
        }
    std::string buffer;
    if (negative) buffer = "-";
    buffer.append(digits);
    auto [ptr, ec] = std::from_chars(buffer.data(), buffer.data() + buffer.size(), out);
    if (ec == std::errc::result_out_of_range) {
        err = negative ? "number too small to fit in target type" : "number too large to fit in target type";
        return false;
    }
    if (ec != std::errc() || ptr != buffer.data() + buffer.size()) {
        err = "invalid digit found in string";
        return false;
    }
    return true;
}

bool parse_bool(std::string_view s, bool& out, std::string& err);
bool parse_double(std::string_view s, double& out, std::string& err);

// A type may also read itself from text: `static bool decode_text(std::string_view, T&, std::string&)`.
template <class T>
concept SelfParsing = requires(std::string_view s, T& t, std::string& e) {
    { T::decode_text(s, t, e) } -> std::same_as<bool>;
};

template <class T>
bool parse_text(std::string_view s, T& out, std::string& err) {
    if constexpr (SelfParsing<T>) {
        return T::decode_text(s, out, err);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out = std::string(s);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        return parse_bool(s, out, err);
    } else if constexpr (std::is_integral_v<T>) {
        return parse_integer(s, out, err);
    } else if constexpr (std::is_floating_point_v<T>) {
        double d = 0;
        if (!parse_double(s, d, err)) return false;
        out = static_cast<T>(d);
        return true;
    } else {
        static_assert(sizeof(T) == 0, "no text parsing for this type");
    }
}

template <class T>
constexpr std::string_view type_name() {
    if constexpr (std::is_same_v<T, std::string>) return "alloc::string::String";
    else if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_integral_v<T>) return json_decode::integer_name<T>();
    else if constexpr (std::is_floating_point_v<T>) return "f64";
    else return "value";
}

}  // namespace text_parse

// Reads the query string into the record T.
template <Record T>
Result<T> read_query(const Request& req) {
    auto pairs = parse_query_pairs(req.query);
    T out{};
    std::string err;
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                if (!ok) return;
                using M = typename std::remove_cvref_t<decltype(fd)>::Member;
                const std::string* value = nullptr;
                for (const auto& [k, v] : pairs) {
                    if (k != fd.name) continue;
                    if (value) {
                        err = "duplicate field `" + std::string(fd.name) + "`";
                        ok = false;
                        return;
                    }
                    value = &v;
                }
                if (value && value->find('\0') != std::string::npos) {
                    err = std::string(fd.name) + ": " + std::string(kNulRefusal);
                    ok = false;
                    return;
                }
                if constexpr (json_decode::is_optional<M>::value) {
                    if (!value) {
                        out.*(fd.member) = std::nullopt;
                        return;
                    }
                    typename M::value_type v{};
                    if (!text_parse::parse_text(*value, v, err)) {
                        ok = false;
                        return;
                    }
                    out.*(fd.member) = std::move(v);
                } else {
                    if (!value) {
                        err = "missing field `" + std::string(fd.name) + "`";
                        ok = false;
                        return;
                    }
                    if (!text_parse::parse_text(*value, out.*(fd.member), err)) ok = false;
                }
            };
            (one(f), ...);
        },
        T::fields());
    if (!ok) return std::unexpected(text_response(400, "Failed to deserialize query string: " + err));
    return out;
}

// Reads the path parameter `name` as T.
template <class T>
Result<T> path_param(const Request& req, std::string_view name) {
    const std::string* raw = req.param(name);
    if (!raw) return std::unexpected(text_response(500, "No paths parameters found for matched route"));
    bool utf8 = true;
    std::string text = decode_path_component(*raw, &utf8);
    // The refusal quotes the segment as sent, whose raw bytes need not be UTF-8.
    auto refusal = [&](std::string_view detail) {
        return std::unexpected(text_response(
            400, "Invalid URL: Cannot parse `" + text::make_valid_utf8(*raw) + "` to a `" +
                     std::string(text_parse::type_name<T>()) + "`" + std::string(detail)));
    };
    if (!utf8) return refusal("");
    if (text.find('\0') != std::string::npos) return refusal(": " + std::string(kNulRefusal));
    T out{};
    std::string err;
    if (!text_parse::parse_text(text, out, err))
        return std::unexpected(text_response(400, "Invalid URL: Cannot parse `" + text + "` to a `" +
                                                      std::string(text_parse::type_name<T>()) + "`"));
    return out;
}

}  // namespace tessaro::http
