/*
 * Turns a JSON tree into C++ values by recursion: decode chooses a branch from the target type at
 * compile time, and records, lists and optionals call it again for their parts. Failure is
 * reported by returning false with the message set where the mismatch was found. As the calls
 * return, each enclosing record or list puts its own step in front of the path, so the path is
 * built from the innermost step outwards. After a failure the output must not be used, since a
 * record is filled in place and may be partly written.
 */
#pragma once
// Decoding a parsed JSON value into a typed value: records (TESSARO_FIELDS), strings, booleans,
// integers with range checks, floating point, optionals, lists and raw JSON. Messages follow the
// usual wording of JSON readers ("missing field `x`", "invalid type: string \"a\", expected i32"),
// preceded by where the value sits ("roles[1].id: ...").

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/type_traits.hpp"

#include "core/http/record.hpp"
#include "core/json.hpp"

namespace tessaro::json_decode {

// How a value reads in an error message: `string "a"`, `integer \`5\``, `null`, `map`...
std::string describe(const Json& j);

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else return "u64";
}

using tessaro::is_optional;
using tessaro::is_vector;

// A failure to decode: where it happened ("roles[1].id", empty at the top) and what was wrong.
struct DecodeError {
    std::string path;
    std::string message;

    std::string text() const { return path.empty() ? message : path + ": " + message; }
    // Puts a field name in front of the path gathered so far, with a dot unless the path is empty
    // or starts with an index. "id" nested in index 1 becomes "[1].id", and that nested in field
    // "roles" becomes "roles[1].id".
    void nest_in_field(std::string_view name) {
        path = std::string(name) + (path.empty() || path.front() == '[' ? "" : ".") + path;
    }
    void nest_in_index(std::size_t i) {
        path = "[" + std::to_string(i) + "]" + (path.empty() || path.front() == '[' ? "" : ".") + path;
    }
};

// A type may also decode itself: `static bool decode_json(const Json&, T&, DecodeError&)`.
template <class T>
concept SelfDecoding = requires(const Json& j, T& t, DecodeError& e) {
    { T::decode_json(j, t, e) } -> std::same_as<bool>;
};

template <class T>
bool decode(const Json& j, T& out, DecodeError& err);

// Accepts an object matched by name or an array matched by position, and writes straight into the
// members of `out`. Object keys that match no field are ignored.
template <Record T>
bool decode_record(const Json& j, T& out, DecodeError& err) {
    constexpr auto fields = T::fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    auto wrong_length = [&] {
        err.message = "invalid length " + std::to_string(j.size()) + ", expected struct " +
                      std::string(T::record_name) + " with " + std::to_string(count) + " elements";
        return false;
    };
    // The fold over the fields cannot be left early, so this flag turns the remaining steps into
    // no-ops after the first failure and keeps that first error intact.
    bool ok = true;
    if (j.is_object()) {
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    if (!ok) return;
                    using M = typename std::remove_cvref_t<decltype(fd)>::Member;
                    auto it = j.find(fd.name);
                    if (it == j.end()) {
                        // An absent optional is reset rather than skipped, so a value already in
                        // `out` does not survive.
                        if constexpr (is_optional<M>::value) {
                            out.*(fd.member) = M{};
                        } else {
                            // The path is left alone here, so it ends at the record that lacks the
                            // field and the message alone names the field.
                            err.message = "missing field `" + std::string(fd.name) + "`";
                            ok = false;
                        }
                        return;
                    }
                    if (!decode(*it, out.*(fd.member), err)) {
                        err.nest_in_field(fd.name);
                        ok = false;
                    }
                };
                (one(f), ...);
            },
            fields);
        return ok;
    }
    if (j.is_array()) {
        // The positional form: the fields' values in their declared order; optional fields at the
        // end may be left out.
        if (j.size() > count) return wrong_length();
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    // The index advances for each field, in step with the declared order.
                    std::size_t i = index++;
                    if (!ok) return;
                    using M = typename std::remove_cvref_t<decltype(fd)>::Member;
                    // With three fields of which only the last is optional, an array of two leaves
                    // the last one empty, while an array of one fails at the second field with the
                    // length message.
                    if (i >= j.size()) {
                        if constexpr (is_optional<M>::value)
                            out.*(fd.member) = M{};
                        else
                            ok = wrong_length();
                        return;
                    }
                    if (!decode(j[i], out.*(fd.member), err)) {
                        // Errors in the positional form carry the array index, not the field name,
                        // as that is what the sender wrote.
                        err.nest_in_index(i);
                        ok = false;
                    }
                };
                (one(f), ...);
            },
            fields);
        return ok;
    }
    err.message = "invalid type: " + describe(j) + ", expected struct " + std::string(T::record_name);
    return false;
}

// Range checks come before the narrowing cast, so a number that does not fit is an error and is
// not wrapped. `out` is written only on success.
template <class T>
bool decode_integer(const Json& j, T& out, DecodeError& err) {
    constexpr auto name = integer_name<T>();
    auto out_of_range = [&](const std::string& v) {
        err.message = "invalid value: integer `" + v + "`, expected " + std::string(name);
        return false;
    };
    // This test has to come first: is_number_integer is also true for unsigned values, and reading
    // one above the signed 64-bit maximum as int64_t would change it.
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        // For a u8 the limit is 255, so 300 is refused with "invalid value: integer `300`,
        // expected u8".
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(std::to_string(v));
        out = static_cast<T>(v);
        return true;
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        bool fits;
        // The sign is tested before the cast in the unsigned case: -1 cast to 64 bits is
        // 18446744073709551615, which would pass as a u64. For an i8, -128 fits and -129 does not.
        if constexpr (std::is_signed_v<T>)
            fits = v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                   v <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
        else
            fits = v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
        if (!fits) return out_of_range(std::to_string(v));
        out = static_cast<T>(v);
        return true;
    }
    // Floating-point numbers end up here too, so 5.0 is refused for an integer even though it is
    // whole.
    err.message = "invalid type: " + describe(j) + ", expected " + std::string(name);
    return false;
}

template <class T>
bool decode(const Json& j, T& out, DecodeError& err) {
    // The order of the branches matters. A type's own decode_json wins over its record fields, and
    // bool is handled before the integers because std::is_integral_v is true for it as well.
    if constexpr (SelfDecoding<T>) {
        return T::decode_json(j, out, err);
    } else if constexpr (Record<T>) {
        return decode_record(j, out, err);
    } else if constexpr (std::is_same_v<T, Json>) {
        out = j;
        return true;
    } else if constexpr (is_optional<T>::value) {
        // Null empties the optional; anything else must decode as the inner type. Decoding into a
        // temporary keeps the old content of `out` when that fails.
        if (j.is_null()) {
            out = std::nullopt;
            return true;
        }
        typename T::value_type v{};
        if (!decode(j, v, err)) return false;
        out = std::move(v);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) {
            err.message = "invalid type: " + describe(j) + ", expected a string";
            return false;
        }
        out = j.get_ref<const std::string&>();
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) {
            err.message = "invalid type: " + describe(j) + ", expected a boolean";
            return false;
        }
        out = j.get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return decode_integer(j, out, err);
    } else if constexpr (std::is_floating_point_v<T>) {
        // Integers are accepted as well, so 3 reads as 3.0. The message says f64 whatever the
        // width of T.
        if (!j.is_number()) {
            err.message = "invalid type: " + describe(j) + ", expected f64";
            return false;
        }
        out = j.get<T>();
        return true;
    } else if constexpr (is_vector<T>::value) {
        if (!j.is_array()) {
            err.message = "invalid type: " + describe(j) + ", expected a sequence";
            return false;
        }
        // The list is built apart and moved in at the end, so one bad element leaves `out` as it
        // was. An empty array gives an empty list.
        T list;
        list.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            typename T::value_type v{};
            if (!decode(j[i], v, err)) {
                err.nest_in_index(i);
                return false;
            }
            list.push_back(std::move(v));
        }
        out = std::move(list);
        return true;
    } else {
        // The condition depends on T, so the assertion fires only when decode is instantiated for
        // a type that no branch above takes.
        static_assert(sizeof(T) == 0, "no JSON decoding for this type");
    }
}

}  // namespace tessaro::json_decode
