#pragma once
// Request bodies of the attendance settings whose fields take a default when left out but may not be
// sent as null. Such a record reads its keys into std::optional members (absent and null both give no
// value), after refusing the keys that hold null here, with the reader's usual 422 wording:
//
//     static bool decode_json(const Json& j, ShiftInput& out, json_decode::DecodeError& err) {
//         if (!refuse_null_keys(j, {{"break_minutes", "i32"}, {"enabled", "a boolean"}}, err)) return false;
//         ...
//     }

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/http/json_decode.hpp"

namespace tessaro::ta {

struct NonNullKey {
    std::string_view key;
    std::string_view expected;  // as the reader names the type: "i32", "a string", "a boolean", "a sequence"
};

inline bool refuse_null_keys(const Json& body, std::initializer_list<NonNullKey> keys, json_decode::DecodeError& err) {
    if (!body.is_object()) return true;
    for (const NonNullKey& k : keys) {
        auto it = body.find(std::string(k.key));
        if (it == body.end() || !it->is_null()) continue;
        err.path = std::string(k.key);
        err.message = "invalid type: null, expected " + std::string(k.expected);
        return false;
    }
    return true;
}

}  // namespace tessaro::ta
