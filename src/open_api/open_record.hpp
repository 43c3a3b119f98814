#pragma once
// The request records of the open interface and their reader. An open record lists its fields once,
// each with its JSON key, the other keys that fill the same field, and whether the field is required;
// a field's default is the member's own initial value. The reader then accepts the record
//
//   - as a JSON object: keys match exactly, keys that name no field are skipped with their values, a
//     field filled twice (by one key or by a key and its alias) refuses the body as a duplicate of the
//     field's main key, a missing required field refuses it, the first failure in declared order wins;
//   - as a JSON array of the fields in declared order: elements missing at the end take the defaults
//     unless the field is required (or `positional`, required in this form only); more elements than
//     fields refuse the body as text that is not the record at all.
//
// Its refusals are the request layer's plain-text answers, before any key check: 415 without a JSON
// content type, 413 over the route's body limit, 400 "Failed to parse the request body as JSON: ..."
// for text that is not JSON or an array with too many elements, 422 "Failed to deserialize the JSON
// body into the target type: <where>: <what>" for JSON that is not the record.
//
//     struct OpenHolidayItem {
//         std::string holiday_date;
//         std::string name;
//         std::string day_type = "holiday";
//         std::optional<Json> extra_json;
//         static constexpr std::string_view record_name = "OpenHolidayItem";
//         static constexpr auto open_fields() {
//             return std::tuple{required("holiday_date", &OpenHolidayItem::holiday_date, {"date"}),
//                               required("name", &OpenHolidayItem::name),
//                               open_field("day_type", &OpenHolidayItem::day_type),
//                               open_field("extra_json", &OpenHolidayItem::extra_json)};
//         }
//     };
//
// std::optional members take JSON null as "none"; every other member refuses null.
//
// A record may read otherwise where it declares `static constexpr OpenReading open_reading = {...}`
// (see OpenReading): its second names renamed before any value is read, its array form exactly as
// long as the record, its length refusals all 422 naming the length sent. The open directory's
// records read so; a record that declares nothing reads as above.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/errors.hpp"
#include "core/http/json_decode.hpp"
#include "core/http/readers.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::open_api {

enum class Presence {
    defaulted,   // absent: the member keeps its initial value
    required,    // absent: "missing field `key`"; in the array form the array must reach it
    positional,  // may be absent from an object, but the array form must reach it
};

template <class C, class M>
struct OpenField {
    std::string_view key;
    M C::*member;
    std::array<std::string_view, 2> aliases{};
    Presence presence = Presence::defaulted;
    using Member = M;
};

template <class C, class M>
constexpr OpenField<C, M> open_field(std::string_view key, M C::*member, std::array<std::string_view, 2> aliases = {}) {
    return {key, member, aliases, Presence::defaulted};
}
template <class C, class M>
constexpr OpenField<C, M> required(std::string_view key, M C::*member, std::array<std::string_view, 2> aliases = {}) {
    return {key, member, aliases, Presence::required};
}
template <class C, class M>
constexpr OpenField<C, M> positional(std::string_view key, M C::*member) {
    return {key, member, {}, Presence::positional};
}

template <class T>
concept OpenRecord = requires {
    T::open_fields();
    T::record_name;
};

// How an object's second names are read.
enum class SecondNames {
    // Each field looks for its keys when its turn comes: a field given under two keys is refused
    // then, after any failure of the fields before it, and a failure of its value names the key as
    // sent.
    in_turn,
    // Before any value is read, the first field (in declared order) given under two of its keys
    // refuses the body; the object is then read as if each key were the field's main key, which a
    // failure of its value names.
    renamed,
};

// How long the array form may be.
enum class ArrayLength {
    at_most,  // up to one element per field, the missing ones at the end as described above
    exact,    // one element per field, no more and no fewer (checked before any element is read)
};

// How the array form's length refusals read.
enum class LengthRefusal {
    // More elements than fields: text that is not the record (400). Too few: 422 naming the position
    // of the first field that had to be there. "with 1 element" for a record of one field.
    malformed_when_long,
    // Every length refusal is a 422 naming the number of elements sent, "with N elements" for every N.
    shape_always,
};

struct OpenReading {
    SecondNames second_names = SecondNames::in_turn;
    ArrayLength array_length = ArrayLength::at_most;
    LengthRefusal length_refusal = LengthRefusal::malformed_when_long;
};

// The reading a record declares, or the default one.
template <OpenRecord T>
constexpr OpenReading reading_of() {
    if constexpr (requires { T::open_reading; }) return T::open_reading;
    else return OpenReading{};
}

// A failure of the record reader: where and what, and whether the body is refused as malformed text
// (400) rather than as JSON of the wrong shape (422).
struct RecordError {
    json_decode::DecodeError at;
    bool malformed = false;
};

template <class T>
bool decode_open_value(const Json& j, T& out, RecordError& err);

namespace detail {

template <class T>
struct is_record_list : std::false_type {};
template <OpenRecord T, class A>
struct is_record_list<std::vector<T, A>> : std::true_type {};

inline std::string struct_expectation(std::string_view record, std::size_t count, LengthRefusal wording) {
    bool one = count == 1 && wording == LengthRefusal::malformed_when_long;
    return "struct " + std::string(record) + " with " + std::to_string(count) + (one ? " element" : " elements");
}

// The first field of T given under more than one of its keys, refused by its main key.
template <OpenRecord T>
bool refuse_second_names_given_twice(const Json& j, RecordError& err) {
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                if (!ok) return;
                int seen = j.contains(fd.key) ? 1 : 0;
                for (std::string_view alias : fd.aliases)
                    if (!alias.empty() && j.contains(alias)) ++seen;
                if (seen > 1) {
                    err.at.message = "duplicate field `" + std::string(fd.key) + "`";
                    ok = false;
                }
            };
            (one(f), ...);
        },
        T::open_fields());
    return ok;
}

template <OpenRecord T>
bool decode_object(const Json& j, T& out, RecordError& err) {
    constexpr OpenReading reading = reading_of<T>();
    constexpr bool renamed = reading.second_names == SecondNames::renamed;
    if constexpr (renamed)
        if (!refuse_second_names_given_twice<T>(j, err)) return false;
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                if (!ok) return;
                const Json* value = nullptr;
                int seen = 0;
                auto look = [&](std::string_view key) {
                    if (key.empty()) return;
                    if (auto it = j.find(key); it != j.end()) {
                        ++seen;
                        if (!value) value = &*it;
                    }
                };
                look(fd.key);
                for (std::string_view alias : fd.aliases) look(alias);
                if (seen > 1) {
                    err.at.message = "duplicate field `" + std::string(fd.key) + "`";
                    ok = false;
                    return;
                }
                if (!value) {
                    if (fd.presence == Presence::required) {
                        err.at.message = "missing field `" + std::string(fd.key) + "`";
                        ok = false;
                    }
                    return;
                }
                if (!decode_open_value(*value, out.*(fd.member), err)) {
                    if (renamed) {
                        err.at.nest_in_field(fd.key);
                    } else {
                        // The path names the key as sent, alias or not.
                        for (auto it = j.begin(); it != j.end(); ++it)
                            if (&*it == value) err.at.nest_in_field(it.key());
                    }
                    ok = false;
                }
            };
            (one(f), ...);
        },
        T::open_fields());
    return ok;
}

template <OpenRecord T>
bool decode_array(const Json& j, T& out, RecordError& err) {
    constexpr auto fields = T::open_fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    constexpr OpenReading reading = reading_of<T>();
    constexpr bool by_position = reading.length_refusal == LengthRefusal::malformed_when_long;
    auto wrong_length = [&](std::size_t length) {
        err.at.message = "invalid length " + std::to_string(length) + ", expected " +
                         struct_expectation(T::record_name, count, reading.length_refusal);
        return false;
    };
    if (j.size() > count) {
        err.malformed = by_position;
        return wrong_length(j.size());
    }
    if (reading.array_length == ArrayLength::exact && j.size() < count) return wrong_length(j.size());
    bool ok = true;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                std::size_t i = index++;
                if (!ok) return;
                if (i >= j.size()) {
                    if (fd.presence != Presence::defaulted) ok = wrong_length(by_position ? i : j.size());
                    return;
                }
                if (!decode_open_value(j[i], out.*(fd.member), err)) {
                    err.at.nest_in_index(i);
                    ok = false;
                }
            };
            (one(f), ...);
        },
        fields);
    return ok;
}

}  // namespace detail

template <class T>
bool decode_open_value(const Json& j, T& out, RecordError& err) {
    if constexpr (OpenRecord<T>) {
        if (j.is_object()) return detail::decode_object(j, out, err);
        if (j.is_array()) return detail::decode_array(j, out, err);
        err.at.message = "invalid type: " + json_decode::describe(j) + ", expected struct " + std::string(T::record_name);
        return false;
    } else if constexpr (detail::is_record_list<T>::value) {
        if (!j.is_array()) {
            err.at.message = "invalid type: " + json_decode::describe(j) + ", expected a sequence";
            return false;
        }
        T list;
        list.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            typename T::value_type v{};
            if (!decode_open_value(j[i], v, err)) {
                err.at.nest_in_index(i);
                return false;
            }
            list.push_back(std::move(v));
        }
        out = std::move(list);
        return true;
    } else {
        return json_decode::decode(j, out, err.at);
    }
}

// The refusal of a body that parsed but does not read as the record.
http::Response record_refusal(const RecordError& err);

// Reads the whole JSON body of the request as the record T.
template <OpenRecord T>
Result<T> read_open_json(const http::Request& req) {
    if (!http::has_json_content_type(req))
        return std::unexpected(http::text_response(415, "Expected request with `Content-Type: application/json`"));
    if (req.body_too_large) return std::unexpected(http::body_too_large_response());
    TRY(Json doc, http::parse_json_body_text(req.body));
    T out{};
    RecordError err;
    if (!decode_open_value(doc, out, err)) return std::unexpected(record_refusal(err));
    return out;
}

}  // namespace tessaro::open_api
