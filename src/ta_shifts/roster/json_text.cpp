/*
 * Writes one quoted, escaped JSON string by copying bytes and replacing only quotes, backslashes
 * and control characters.
 */
#include "ta_shifts/roster/json_text.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

namespace tessaro::ta {

void append_json_string(std::string& out, std::string_view s) {
    // Text that is not UTF-8 (which the database never gives) takes the document's own repair.
    if (!text::is_valid_utf8(s)) {
        out += dump_json(Json(std::string(s)));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the control
        // test below; unsigned, they are copied as they are.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += kHex[u >> 4];
                    out += kHex[u & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace tessaro::ta
