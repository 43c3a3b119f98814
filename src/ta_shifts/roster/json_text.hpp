#pragma once
// Pieces of JSON text written straight into a string, for the roster's large outputs (the grid's
// cells, the snapshot lists) that would cost many small allocations as a document. The bytes are
// those the document would give: strings escaped as dump_json escapes them (UTF-8 kept as it is,
// control characters as \b \f \n \r \t or \u00xx), integers in decimal, null for an absent value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::ta {

void append_json_string(std::string& out, std::string_view s);

inline void append_json_int(std::string& out, std::int64_t v) { out += std::to_string(v); }
inline void append_json_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

template <class T>
void append_json_optional_int(std::string& out, const std::optional<T>& v) {
    if (v)
        append_json_int(out, *v);
    else
        out += "null";
}

inline void append_json_optional_bool(std::string& out, const std::optional<bool>& v) {
    if (v)
        append_json_bool(out, *v);
    else
        out += "null";
}

// `"key":` (keys are the writer's own constants and need no escaping).
inline void append_json_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

}  // namespace tessaro::ta
