#pragma once
// Writes JSON text straight into a string, byte for byte as dump_json (core/json.hpp) writes the
// same value, for answers and stored values too large or too frequent to build as a document first
// (the day evidence, the daily board, the roster grid and its snapshots). Compact; objects take their
// members in the order given, so a caller matching dump_json gives them in ascending byte order of
// their names, as dump_json lists them; strings are UTF-8 with dump_json's escapes and with its
// replacement character for bytes that are not UTF-8; doubles in the same shortest round-trip form,
// null when not finite. Golden tests of each caller's output keep the two equal.
//
// The text goes to the end of the string given; the string holds it whole once the writer is
// finished or gone (meanwhile it may hold more than the text).
//
//     std::string out;
//     {
//         JsonText j(out);
//         j.begin_object();
//         j.member<"id">(7);
//         j.key<"names">();
//         j.begin_array(); ... j.end_array();
//         j.end_object();
//     }

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessaro::http {

// A member name known when the program is built, kept as the text that introduces it: ,"name":
template <std::size_t N>
struct JsonKey {
    // The name has N - 1 characters (N counts the literal's closing NUL); around it ," and ":
    static constexpr std::size_t size = N + 3;
    char text[size] = {};
    constexpr JsonKey(const char (&name)[N]) {
        text[0] = ',';
        text[1] = '"';
        for (std::size_t i = 0; i + 1 < N; ++i) text[2 + i] = name[i];
        text[N + 1] = '"';
        text[N + 2] = ':';
    }
};

class JsonText {
public:
    // `expected`: about how many bytes the text will take, to size the string once.
    explicit JsonText(std::string& out, std::size_t expected = 256);
    ~JsonText() { finish(); }
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;

    // Leaves the string holding exactly what was written; writing may go on afterwards.
    void finish();

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    template <JsonKey K>
    void key() {
        put_key(K.text, K.size);
    }
    // A name made at run time: a constant of the caller's all the same, written as it is.
    void key(std::string_view name);

    template <JsonKey K, class T>
    void member(const T& v) {
        key<K>();
        value(v);
    }

    void value(std::string_view s);
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(const char* s) { value(std::string_view(s)); }
    void value(bool b) {
        comma(5);
        if (b)
            put("true", 4);
        else
            put("false", 5);
    }
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void value(T v) {
        comma(24);
        if constexpr (std::is_signed_v<T>)
            integer(static_cast<std::int64_t>(v));
        else
            unsigned_integer(static_cast<std::uint64_t>(v));
    }
    void value(double d);
    void null() {
        comma(4);
        put("null", 4);
    }
    template <class T>
    void value(const std::optional<T>& v) {
        if (v)
            value(*v);
        else
            null();
    }

    // Text that is already JSON (a whole value written by another writer or read back verbatim).
    void raw(std::string_view json);

    // The quoted, escaped form of `s` appended to `out`, as dump_json writes a string.
    static void append_string(std::string& out, std::string_view s);

private:
    void ensure(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    }
    void grow(std::size_t n);
    void put(const char* s, std::size_t n) {
        std::memcpy(p_, s, n);
        p_ += n;
    }
    // Room for `n` more bytes and the comma before a value, when one is due.
    void comma(std::size_t n) {
        ensure(n + 1);
        if (need_comma_) *p_++ = ',';
        need_comma_ = true;
    }
    void put_key(const char* text, std::size_t size) {
        ensure(size);
        if (need_comma_)
            put(text, size);
        else
            put(text + 1, size - 1);
        need_comma_ = false;
    }
    void open(char c) {
        ensure(2);
        if (need_comma_) *p_++ = ',';
        *p_++ = c;
        need_comma_ = false;
    }
    void close(char c) {
        ensure(1);
        *p_++ = c;
        need_comma_ = true;
    }
    void integer(std::int64_t v);
    void unsigned_integer(std::uint64_t v);
    void string(std::string_view s);

    std::string& out_;
    char* p_ = nullptr;    // where the next byte goes
    char* end_ = nullptr;  // the end of the room the string has
    bool need_comma_ = false;
};

}  // namespace tessaro::http
