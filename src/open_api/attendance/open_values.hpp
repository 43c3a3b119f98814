#pragma once
// The small value rules the open attendance writers share: a strict "YYYY-MM-DD" date, ASCII
// upper-casing of codes, clamping of lenient numeric settings, and the organisation's current date.

#include <algorithm>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "open_api/envelope.hpp"

namespace tessaro::open_api::attendance {

// Exactly four digits, a hyphen, two digits, a hyphen, two digits, naming a real calendar date.
bool is_ymd_date(std::string_view text);

// ASCII a-z as A-Z; every other byte unchanged.
std::string upper_ascii(std::string_view text);

template <class T>
T clamp_to(T value, T low, T high) {
    return std::clamp(value, low, high);
}

// A refusal of the shared attendance code as the open interface answers it: its status and message
// under the code "ATTENDANCE_ERROR".
OpenFailure attendance_failure(const Failure& failure);

// Today at UTC+8 as "YYYY-MM-DD".
std::string today_ymd();

}  // namespace tessaro::open_api::attendance
