/*
 * Turns cell text into a double or into array items for from_text, which converts each item in
 * turn. Both functions report unusable text by returning false, and may by then have written to
 * their output argument.
 */
#include "core/db/rows.hpp"

#include <cstdlib>

namespace tessaro::db::convert {

bool parse_double(std::string_view text, double& out) {
    std::string s(text);
    // strtod would accept this spelling, so it is refused first.
    if (s == "NaN") return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size();
}

bool split_array(std::string_view s, std::vector<std::optional<std::string>>& items) {
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return false;
    s = s.substr(1, s.size() - 2);
    // "{}" is an empty array, not one empty item.
    if (s.empty()) return true;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::string item;
        bool quoted = false;
        if (i < s.size() && s[i] == '"') {
            quoted = true;
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                item += s[i++];
            }
            if (i >= s.size()) return false;
            ++i;  // closing quote
        } else {
            while (i < s.size() && s[i] != ',') item += s[i++];
        }
        // Only a bare NULL means null; the quoted "NULL" stays a four-letter text.
        if (!quoted && item == "NULL")
            items.emplace_back(std::nullopt);
        else
            items.emplace_back(std::move(item));
        if (i >= s.size()) break;
        if (s[i] != ',') return false;
        ++i;
    }
    return true;
}

}  // namespace tessaro::db::convert
