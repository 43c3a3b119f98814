#include "core/db/params.hpp"

#include <cstdio>

namespace tessaro::db {

Param to_param(double d) {
    char buf[40];
    // Seventeen significant digits let a finite double be read back unchanged: 0.1 becomes
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return std::string(buf);
}

std::string array_literal(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : items[i]) {
            // Quoting keeps commas, braces and the word NULL literal, so only quotes and
            // backslashes need escaping.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

}  // namespace tessaro::db
