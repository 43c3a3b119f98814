// The Range header of package downloads: one range in one unit, or the whole file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "packages/byte_range.hpp"

namespace tessaro::packages {
namespace {

// Flattens the parse result into one comparable string: a status, then the first and last byte,
// both counted in. No result becomes "416". The whole of an empty file ends at -1, which is why
// that case reads "200 0--1".
std::string range_of(std::optional<std::string> header, std::int64_t size) {
    auto r = parse_byte_range(header ? &*header : nullptr, size);
    if (!r) return "416";
    return std::string(r->partial ? "206 " : "200 ") + std::to_string(r->start) + "-" + std::to_string(r->end);
}

// Ranges reaching past the file are clipped, while those that select nothing are refused. Of 100
// bytes, "-500" gives 0-99 and "90-200" gives 90-99, but "100-" and "-0" give 416. An end of
// 9223372036854775807 still fits a signed 64-bit number and is clipped, whereas twenty nines
// overflow it and are refused.
TEST(ByteRange, OneRangeOfBytes) {
    struct Case {
        std::optional<std::string> header;
        std::int64_t size;
        const char* expected;
    } cases[] = {
        {std::nullopt, 100, "200 0-99"},
        {std::nullopt, 0, "200 0--1"},
        {"bytes=0-", 5000000, "206 0-4999999"},
        {"bytes=-500", 100, "206 0-99"},
        {"bytes=-10", 100, "206 90-99"},
        {"bytes=-0", 100, "416"},
        {"bytes=-", 100, "416"},
        {"bytes=90-200", 100, "206 90-99"},
        {"bytes=100-", 100, "416"},
        {"bytes=99-99", 100, "206 99-99"},
        {"bytes=5-4", 100, "416"},
        {"bytes=+5-9", 100, "206 5-9"},
        {"bytes=5--3", 100, "416"},
        {"bytes=0-1,5-6", 100, "416"},
        {"bytes= 0-1", 100, "416"},
        {"Bytes=0-1", 100, "416"},
        {"items=0-1", 100, "416"},
        {"bytes=0-1\x80", 100, "416"},
        {"bytes=0\t-1", 100, "416"},
        {"bytes=", 100, "416"},
        {"bytes", 100, "416"},
        {"bytes=5", 100, "416"},
        {"bytes=0x1-2", 100, "416"},
        {"bytes=99999999999999999999-", 100, "416"},
        {"bytes=0-99999999999999999999", 100, "416"},
        {"bytes=0-9223372036854775807", 100, "206 0-99"},
        {"bytes=0-", 0, "416"},
        {"bytes=-5", 0, "416"},
    };
    // A failure prints the header and the size, since the expected text alone does not identify
    // the case.
    for (const auto& c : cases)
        EXPECT_EQ(range_of(c.header, c.size), c.expected) << c.header.value_or("(none)") << " of " << c.size;
}

}  // namespace
}  // namespace tessaro::packages
