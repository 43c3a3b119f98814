#pragma once
// The time of day a request names on one of its dates, "HH:MM" at the system's UTC+8.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

// The Unix seconds of `text` on `date` at UTC+8. The trimmed text is split at ":"; the first piece is
// the hour (0..23), the second, when given, the minute (0..59), and further pieces are ignored; each
// piece is decimal digits with an optional leading "+". An empty text is `default_hour`:00. None when
// a piece is not a number or lies outside its range: "25:75" or "x:30" name no time, and are refused
// rather than read as another one.
std::optional<std::int64_t> parse_hh_mm(LocalDate date, std::string_view text, int default_hour);

}  // namespace tessaro::ta
