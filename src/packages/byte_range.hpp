#pragma once
// The one byte range of a download's Range header. Only "bytes=" with a single range is served: a
// first and last position, a first position alone, or a suffix length; a list of ranges, another
// unit, blanks or letters of another case, and ranges that select nothing are refused (answered 416).

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::packages {

struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = -1;  // inclusive; -1 with start 0 for an empty file
    bool partial = false;   // a Range header selected it (206)

    std::int64_t length() const { return end - start + 1; }
};

// The range of a file of `size` bytes that the header asks for (the whole file without one), or none
// when the header is refused.
std::optional<ByteRange> parse_byte_range(const std::string* header, std::int64_t size);

}  // namespace tessaro::packages
