#pragma once
// Writes JSON text straight into a string, byte for byte as dump_json (core/json.hpp) writes the
// same value, for answers and stored values too large or too frequent to build as a document first
// (the day evidence, the daily board). Compact; objects take their keys in the order given, so the
// caller gives them in ascending byte order as dump_json lists them; strings are UTF-8 with
// dump_json's escapes and with its replacement character for bytes that are not UTF-8; doubles in
// the same shortest round-trip form, null when not finite. Golden tests of each caller's output keep
// the two equal.
//
//     JsonText j(out);
//     j.begin_object();
//     j.member("id", 7);
//     j.key("names");
//     j.begin_array(); ... j.end_array();
//     j.end_object();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessaro::http {

class JsonText {
public:
    explicit JsonText(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // An object member's name: a constant of the caller's, written as it is (no escapes).
    void key(std::string_view name) {
        if (need_comma_) out_ += ',';
        out_ += '"';
        out_ += name;
        out_ += "\":";
        need_comma_ = false;
    }

    void value(std::string_view s);
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(const char* s) { value(std::string_view(s)); }
    void value(bool b) {
        comma();
        out_ += b ? "true" : "false";
    }
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void value(T v) {
        comma();
        if constexpr (std::is_signed_v<T>)
            integer(static_cast<std::int64_t>(v));
        else
            unsigned_integer(static_cast<std::uint64_t>(v));
    }
    void value(double d);
    void null() {
        comma();
        out_ += "null";
    }
    template <class T>
    void value(const std::optional<T>& v) {
        if (v)
            value(*v);
        else
            null();
    }

    // key(name) and value(v) in one.
    template <class T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

    // Text that is already JSON (a whole value written by another writer or read back verbatim).
    void raw(std::string_view json) {
        comma();
        out_ += json;
    }

    // The quoted, escaped form of `s` appended to `out`, as dump_json writes a string.
    static void append_string(std::string& out, std::string_view s);

private:
    void comma() {
        if (need_comma_) out_ += ',';
        need_comma_ = true;
    }
    void open(char c) {
        if (need_comma_) out_ += ',';
        out_ += c;
        need_comma_ = false;
    }
    void close(char c) {
        out_ += c;
        need_comma_ = true;
    }
    void integer(std::int64_t v);
    void unsigned_integer(std::uint64_t v);

    std::string& out_;
    bool need_comma_ = false;
};

}  // namespace tessaro::http
