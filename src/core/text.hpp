#pragma once
// Text helpers shared by every area: UTF-8 checks, trimming of Unicode white space, lengths in
// characters (Unicode scalar values), which is how user-facing limits are counted, and the
// percent-escapes of URLs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::text {

bool is_valid_utf8(std::string_view s);
// Replaces each invalid byte sequence with U+FFFD.
std::string make_valid_utf8(std::string_view s);

// White space as Unicode defines it (not only blanks).
bool is_unicode_whitespace(char32_t c);
// A letter or a digit as Unicode classifies it.
bool is_alphanumeric(char32_t c);
std::string_view trim(std::string_view s);
std::string trimmed(std::string_view s);

// Whether a code point of U+0000..U+001F or U+007F..U+009F (the C0 and C1 controls and DEL) occurs.
bool has_control_character(std::string_view s);

// Number of Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view s);

std::string to_lower_ascii(std::string_view s);

// The pieces between the separators, empty ones included; the pieces point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep);
// Lower-cases every letter that Unicode gives a lower-case form (not only ASCII).
std::string to_lower_unicode(std::string_view s);

// Decodes the code point at s[i] and advances i; returns U+FFFD for an invalid sequence.
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);
// Decodes each "%" and two hexadecimal digits to its byte, and "+" to a space when `plus_is_space`;
// a "%" not followed by two hexadecimal digits stays as written.
std::string percent_decode(std::string_view s, bool plus_is_space);

// One field of a CSV file: wrapped in double quotes, inner double quotes doubled, only when it holds
// a comma, a double quote, a line feed or a carriage return; otherwise unchanged.
std::string csv_field(std::string_view s);

}  // namespace tessaro::text
