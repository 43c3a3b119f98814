#include "core/xlsx/xlsx_text.hpp"

#include <algorithm>

namespace tessaro::xlsx {

void append_xml_escaped(std::string& out, std::string_view text) {
    // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so a byte-wise walk sees exactly
    // the ASCII characters that need attention and copies the rest unchanged.
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\t':
            case '\n':
            case '\r': out += c; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
}

std::string xml_escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped(out, text);
    return out;
}

std::string xlsx_column_letters(std::uint64_t index) {
    std::string letters;
    std::uint64_t n = index + 1;
    while (n > 0) {
        letters += static_cast<char>('A' + (n - 1) % 26);
        n = (n - 1) / 26;
    }
    std::reverse(letters.begin(), letters.end());
    return letters;
}

}  // namespace tessaro::xlsx
