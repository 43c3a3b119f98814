#pragma once
// The text type of the Windows programs: UTF-16 code units, the same on Windows (where it is handed
// to the wide API unchanged) and in the tests on Linux. Small helpers build texts with the limits of
// the fixed-size buffers the programs format into.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

using Text = std::u16string;
using TextView = std::u16string_view;

// ASCII bytes widened one to one.
Text ascii(std::string_view s);
// The code units as ASCII bytes, '?' for anything outside ASCII (for the service's own log lines).
std::string narrow_ascii(TextView s);
// Unsigned decimal digits.
Text decimal(std::uint64_t value);
// At least two digits, zero-padded.
Text two_digits(std::uint64_t value);

// The text when it fits a buffer of `capacity` code units with its terminating zero, else nullopt:
// what a bounded format that refuses to truncate gives.
std::optional<Text> fitting(Text text, std::size_t capacity);
// The text cut to what a buffer of `capacity` code units holds with its terminating zero: what a
// bounded format that truncates gives.
Text clipped(Text text, std::size_t capacity);

// Ordinal comparison with ASCII letters folded, as file names and paths are compared here.
bool equals_ignore_case(TextView a, TextView b);

}  // namespace vorn
