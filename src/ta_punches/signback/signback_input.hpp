#pragma once
// The body of a punch or day sign-back: the status ("confirmed" when the key is absent) and a note
// (empty when absent). Other keys are ignored; a key given twice, or a value that is not a text
// (null included), is refused by the JSON body reader with 422.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/http/json_decode.hpp"

namespace tessaro::ta {

// The keys as given, before the defaults apply.
struct SignBackFields {
    std::optional<std::string> status;
    std::optional<std::string> note;
    static constexpr std::string_view record_name = "SignBackInput";
    static constexpr auto fields() {
        return std::tuple{field("status", &SignBackFields::status), field("note", &SignBackFields::note)};
    }
};

struct SignBackInput {
    std::string status = "confirmed";
    std::string note;

    static constexpr std::string_view record_name = "SignBackInput";

    static bool decode_json(const Json& j, SignBackInput& out, json_decode::DecodeError& err) {
        if (j.is_object())
            for (const char* key : {"status", "note"})
                if (auto it = j.find(key); it != j.end() && it->is_null()) {
                    err.path = key;
                    err.message = "invalid type: null, expected a string";
                    return false;
                }
        SignBackFields given;
        if (!json_decode::decode(j, given, err)) return false;
        out.status = given.status.value_or("confirmed");
        out.note = given.note.value_or("");
        return true;
    }
};

}  // namespace tessaro::ta
