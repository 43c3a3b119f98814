#pragma once
// Codes and region words are upper-cased in ASCII only (a to z); other characters stay as written.

#include <string>
#include <string_view>

namespace tessaro::ta {

inline std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace tessaro::ta
