#pragma once
// Statement parameters: every value is bound, never spliced into the SQL text. Values travel as text
// and the server converts them to the parameter's type (write "$1::int" where it cannot infer one).

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaro::db {

// One bound value; nullopt is SQL NULL.
using Param = std::optional<std::string>;

std::string array_literal(const std::vector<std::string>& items);

inline Param to_param(std::nullopt_t) { return std::nullopt; }
inline Param to_param(std::nullptr_t) { return std::nullopt; }
inline Param to_param(const std::string& s) { return s; }
inline Param to_param(std::string_view s) { return std::string(s); }
inline Param to_param(const char* s) { return s ? Param(std::string(s)) : std::nullopt; }
inline Param to_param(bool b) { return std::string(b ? "true" : "false"); }
Param to_param(double d);
inline Param to_param(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

template <std::integral T>
    requires(!std::same_as<T, bool>)
Param to_param(T v) {
    return std::to_string(v);
}

template <class T>
Param to_param(const std::vector<T>& items);

// Declared after the list form so that an optional list binds as an array, not as JSON text.
template <class T>
Param to_param(const std::optional<T>& v) {
    return v ? to_param(*v) : std::nullopt;
}

// A list becomes an array literal ("{1,2,3}", strings quoted), bound like any other text.
template <class T>
Param to_param(const std::vector<T>& items) {
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const auto& item : items) texts.push_back(*to_param(item));
    return array_literal(texts);
}

template <class... Args>
std::vector<Param> make_params(const Args&... args) {
    return std::vector<Param>{to_param(args)...};
}

}  // namespace tessaro::db
