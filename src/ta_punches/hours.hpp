#pragma once
// Hours as the attendance answers show them: rounded to one decimal, halves away from zero, in double
// precision; a value that is not finite is shown as null.

#include <cmath>

#include "core/json.hpp"

namespace tessaro::ta {

inline Json hours_one_decimal(double hours) {
    double rounded = std::round(hours * 10.0) / 10.0;
    if (!std::isfinite(rounded)) return nullptr;
    return rounded;
}

}  // namespace tessaro::ta
