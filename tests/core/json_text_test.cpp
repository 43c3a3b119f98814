// The JSON text writer writes what the document writer (dump_json) writes for the same value: for
// strings of every kind of byte (escapes, UTF-8 of every length, bytes that are not UTF-8), doubles
// of every magnitude and widened floats, integers at their limits, and nested objects and arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/http/json_text.hpp"
#include "core/json.hpp"

namespace tessaro::http {
namespace {

// Runs one piece of writing on an empty string and returns the text. The string is read only after
// finish(); the long-text test below ends the writer's scope instead.
std::string written(auto write) {
    std::string out;
    JsonText j(out, 1);  // growing from nothing, for the growth to be tested too
    write(j);
    j.finish();
    return out;
}

// Strings that mix the troublesome bytes: quotes, backslashes, control characters, DEL, and UTF-8
// sequences both well-formed and broken (overlong, surrogates, beyond U+10FFFF, cut short).
std::string random_text(std::mt19937_64& rng) {
    // The zero byte is built as std::string(1, '\0') because a plain "\0" literal would become an
    // empty string.
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\r", "\b", "\f", std::string(1, '\0'), "\x01", "\x1f", "\x7f",
        "é", "名", "😀", "\xef\xbf\xbd", "\xc0\xaf", "\xc2", "\xe5\x90", "\xed\xa0\x80", "\xf4\x90\x80\x80",
        "\xf0\x9f\x98", "\x80", "\xbf", "\xfe", "\xff", "\xe0\x80\x80", "\xf0\x80\x80\x80", "\xf4\x8f\xbf\xbf"};
    // Up to twelve pieces are joined, and none gives the empty string. Neighbours can complete
    // each other: "\xf0\x9f\x98" followed by "\x80" is a valid emoji, so whether a piece is broken
    // depends on what follows it.
    std::uniform_int_distribution<std::size_t> length(0, 12), which(0, pieces.size() - 1);
    std::string s;
    for (std::size_t n = length(rng); n > 0; --n) s += pieces[which(rng)];
    return s;
}

TEST(JsonText, StringsAreWrittenAsTheDocumentWriterWritesThem) {
    // The fixed seed repeats the same strings on each run, so the case number in a failure can be
    // found again.
    std::mt19937_64 rng(20240304);
    for (int i = 0; i < 200000; ++i) {
        std::string s = random_text(rng);
        ASSERT_EQ(written([&](JsonText& j) { j.value(s); }), dump_json(Json(s))) << "case " << i;
    }
    // Every single byte, alone and between ASCII letters.
    for (int b = 0; b < 256; ++b) {
        // A lead byte such as 0xC2 is broken in two ways here: alone it is cut off by the end of
        // the string, framed it is followed by a letter instead of a continuation byte.
        std::string one(1, static_cast<char>(b)), framed = "x" + one + "y";
        EXPECT_EQ(written([&](JsonText& j) { j.value(one); }), dump_json(Json(one))) << b;
        EXPECT_EQ(written([&](JsonText& j) { j.value(framed); }), dump_json(Json(framed))) << b;
    }
}

TEST(JsonText, NumbersAreWrittenAsTheDocumentWriterWritesThem) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        // Random bits instead of random values spread the cases over all exponents, and so also
        // reach subnormals, infinities and NaN. The copy by memcpy reinterprets them without
        // breaking the aliasing rules.
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        float f;
        // Takes bits 11 to 42 of the same random number as the float's pattern.
        std::uint32_t fbits = static_cast<std::uint32_t>(bits >> 11);
        std::memcpy(&f, &fbits, sizeof f);
        ASSERT_EQ(written([&](JsonText& j) { j.value(d); }), dump_json(Json(d))) << d;
        // Widening exposes digits that the float's short form hides: 0.1f as a double is
        // 0.10000000149011612.
        ASSERT_EQ(written([&](JsonText& j) { j.value(static_cast<double>(f)); }), dump_json(Json(static_cast<double>(f))))
            << f;
    }
    // JSON has no notation for infinity and NaN, so the document writer's answer is the measure
    // for them too. 5e-324 is the smallest positive double.
    for (double d : {0.0, -0.0, 1.0, -1.0, 0.1, 0.93, 1e21, 1e-7, 123456789012345678.0, 5e-324,
                     std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(written([&](JsonText& j) { j.value(d); }), dump_json(Json(d))) << d;
    // The lowest int64 has no positive counterpart, so a writer that simply negates before taking
    // digits would overflow.
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()})
        EXPECT_EQ(written([&](JsonText& j) { j.value(v); }), dump_json(Json(v)));
    // This value is beyond int64 and would come out as -1 if it passed through a signed type.
    EXPECT_EQ(written([&](JsonText& j) { j.value(std::numeric_limits<std::uint64_t>::max()); }),
              dump_json(Json(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_EQ(written([&](JsonText& j) { j.value(std::int32_t{-7}); }), "-7");
}

TEST(JsonText, NestedValuesTakeTheirCommasAndBrackets) {
    // No call here writes a comma; the writer has to place them from the order of calls, including
    // after a closed container and not after an opening bracket.
    std::string text = written([](JsonText& j) {
        j.begin_object();
        j.key<"a">();
        j.begin_array();
        j.end_array();
        j.key<"b">();
        j.begin_array();
        j.value(1);
        j.begin_object();
        j.end_object();
        j.null();
        // An empty optional is written as null, so two nulls stand in a row before the 3.
        j.value(std::optional<int>());
        j.value(std::optional<int>(3));
        j.begin_array();
        j.value(true);
        j.end_array();
        j.end_array();
        j.key<"c">();
        j.begin_object();
        j.key<"d">();
        j.value(false);
        j.key<"e">();
        // Raw text is inserted as it stands but still counts as the value of "e". It has no blanks
        // because the whole is compared with the compact output of dump_json.
        j.raw("{\"x\":[1,2]}");
        j.end_object();
        j.key<"f">();
        j.value("名");
        // Keys can be given as a template argument or, as here, at run time; both must give the
        // same form.
        j.key(std::string_view("g"));
        j.value(0.5);
        j.end_object();
    });
    // The keys are written in alphabetical order, so the comparison holds whether the document
    // sorts its keys or keeps their order.
    Json doc{{"a", Json::array()},
             {"b", Json::array({1, Json::object(), nullptr, nullptr, 3, Json::array({true})})},
             {"c", Json{{"d", false}, {"e", Json{{"x", {1, 2}}}}}},
             {"f", "名"},
             {"g", 0.5}};
    EXPECT_EQ(text, dump_json(doc));
}

TEST(JsonText, ALongTextGrowsItsStringAndKeepsWhatWasThereBefore) {
    std::mt19937_64 rng(11);
    std::string out = "prefix:";
    Json doc = Json::array();
    {
        // The writer starts on a string that already has text, which must survive each growth. Its
        // scope ends before the string is compared, since there is no finish() here.
        JsonText j(out, 1);
        j.begin_array();
        for (int i = 0; i < 5000; ++i) {
            // The padding runs from 0 to 96 characters, so the string outgrows its space at ever
            // different points within a value.
            std::string s = random_text(rng) + std::string(static_cast<std::size_t>(i % 97), 'x');
            j.value(s);
            j.value(i);
            doc.push_back(s);
            doc.push_back(i);
        }
        j.end_array();
    }
    EXPECT_EQ(out, "prefix:" + dump_json(doc));
    std::string appended = "[1]";
    // Appends one quoted and escaped string directly to the text, with no comma or other
    // separator.
    JsonText::append_string(appended, "a\"b");
    EXPECT_EQ(appended, "[1]\"a\\\"b\"");
}

}  // namespace
}  // namespace tessaro::http
