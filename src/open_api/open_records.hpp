#pragma once
// Request records of the open interface whose members may also be written under a second name
// ("name" for real_name, "pid" for parent_id). A record declares its fields as usual (TESSARO_FIELDS)
// and its other names beside them, and decodes itself through decode_open_record:
//
//     struct OpenDeptInput {
//         ...
//         TESSARO_FIELDS(OpenDeptInput, name, description, parent_id, ...)
//         static constexpr KeyAlias aliases[] = {{"pid", "parent_id"}};
//         static bool decode_json(const Json& j, OpenDeptInput& out, json_decode::DecodeError& err) {
//             return decode_open_record(j, out, err, aliases, ArrayForm::Exact);
//         }
//     };
//
// An object may give a member under either name but not under both ("duplicate field `parent_id`",
// named by the field's own name); unknown keys are skipped. The positional form (a JSON array of the
// members' values in declaration order) is read too, either exactly as long as the record or with
// optional members left off at the end. Shared by the open directory and attendance records.

#include <span>
#include <string>
#include <string_view>

#include "core/auth/identity.hpp"
#include "core/http/json_decode.hpp"
#include "core/json.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api {

struct KeyAlias {
    std::string_view alias;
    std::string_view field;
};

enum class ArrayForm { Exact, TrailingOptional };

template <Record T>
bool decode_open_record(const Json& j, T& out, json_decode::DecodeError& err, std::span<const KeyAlias> aliases,
                        ArrayForm array_form = ArrayForm::TrailingOptional) {
    if (j.is_object()) {
        bool renamed = false;
        for (const auto& a : aliases)
            if (j.contains(a.alias)) renamed = true;
        if (!renamed) return json_decode::decode_record(j, out, err);
        Json canonical = j;
        for (const auto& a : aliases) {
            auto it = canonical.find(a.alias);
            if (it == canonical.end()) continue;
            if (canonical.contains(a.field)) {
                err.message = "duplicate field `" + std::string(a.field) + "`";
                return false;
            }
            Json value = std::move(*it);
            canonical.erase(std::string(a.alias));
            canonical[std::string(a.field)] = std::move(value);
        }
        return json_decode::decode_record(canonical, out, err);
    }
    if (j.is_array() && array_form == ArrayForm::Exact) {
        constexpr std::size_t count = std::tuple_size_v<decltype(T::fields())>;
        if (j.size() != count) {
            err.message = "invalid length " + std::to_string(j.size()) + ", expected struct " +
                          std::string(T::record_name) + " with " + std::to_string(count) + " elements";
            return false;
        }
    }
    return json_decode::decode_record(j, out, err);
}

// The employee a call acts as: for a writing call the identity narrowed to its roles that are not
// read-only, which is what writes are judged by; for a reading call the identity as loaded.
inline auth::ResolvedIdentity acting_identity(const OpenCall& call) {
    return call.key.write ? auth::writable_identity(call.key.identity) : call.key.identity;
}

}  // namespace tessaro::open_api
