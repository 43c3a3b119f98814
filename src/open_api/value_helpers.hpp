#pragma once
// Loosely typed input shared by the open routes: the free-form `extra_json` object an outside system
// may attach to the records it writes, and time values given in several forms. Pure functions; a
// failure is an open-interface failure with status 400.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "open_api/envelope.hpp"

namespace tessaro::open_api {

inline constexpr std::size_t kMaxExtraJsonBytes = 65536;
// The first and last instant a numeric time may name: 2000-01-01 and 2100-01-01 UTC.
inline constexpr std::int64_t kEarliestTimestamp = 946684800;
inline constexpr std::int64_t kLatestTimestamp = 4102444800;

// None for no value or null; the compact text of an object of at most 64 KB; a failure for any other
// value (a string holding JSON text is not read as JSON).
OpenResult<std::optional<std::string>> validate_extra_json(const std::optional<Json>& value);
// The text to store on a create: the validated text, else "{}".
std::string default_extra_json_text(const std::optional<std::string>& text);
// The stored text as an object; anything that is not an object text gives an empty object.
Json parse_stored_extra_json(std::string_view stored);

// Unix seconds from a JSON number (seconds, or milliseconds from 10^10 on, within 2000..2100), a text
// of such a number, an RFC 3339 date-time, or a local date-time at UTC+8 ("YYYY-MM-DD HH:MM[:SS]",
// also with "T"); none for no value, null or a blank text.
OpenResult<std::optional<std::int64_t>> parse_flexible_timestamp(const std::optional<Json>& value);

}  // namespace tessaro::open_api
