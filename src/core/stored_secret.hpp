#pragma once
// Secrets stored in settings rows: in clear, or sealed by the stored-secret protection ("enc:v1:" and
// "enc:v2:" prefixes). Until that protection is present a sealed value cannot be opened, so it reads
// as unreadable, which is an empty opened value.

#include <string>
#include <string_view>

#include "core/text.hpp"

namespace tessaro {

inline bool is_sealed_secret(std::string_view stored) {
    return stored.starts_with("enc:v1:") || stored.starts_with("enc:v2:");
}

// The stored value trimmed, or "" when it is sealed.
inline std::string open_stored_secret(std::string_view stored) {
    std::string t = text::trimmed(stored);
    return is_sealed_secret(t) ? std::string() : t;
}

}  // namespace tessaro
