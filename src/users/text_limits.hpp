#pragma once
// Length limits of user texts, counted in characters (Unicode scalar values); an absent text is never
// too long. The console's profile editor applies the limits of the open interface for users.

#include <cstddef>
#include <optional>
#include <string>

#include "core/text.hpp"

namespace tessaro::users {

inline bool exceeds_chars(const std::optional<std::string>& value, std::size_t limit) {
    return value && text::char_count(*value) > limit;
}
inline bool exceeds_128_chars(const std::optional<std::string>& value) { return exceeds_chars(value, 128); }
inline bool exceeds_64_chars(const std::optional<std::string>& value) { return exceeds_chars(value, 64); }
inline bool exceeds_255_chars(const std::optional<std::string>& value) { return exceeds_chars(value, 255); }

}  // namespace tessaro::users
