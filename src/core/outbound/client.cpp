/*
 * Looks up answer headers without regard to letter case and gives each failure kind the fixed word
 * that log lines show.
 */
#include "core/outbound/client.hpp"

#include <cctype>

namespace tessaro::outbound {

namespace {

// The casts matter: std::tolower is undefined for negative values, which a plain char above 127
// may be.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// The view points into this head's own list, so it must not outlive the head or a change to its
// headers.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equals_ignoring_case(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidUrl:
            return "invalid_url";
        case ErrorKind::Resolve:
            return "resolve";
        case ErrorKind::Refused:
            return "refused";
        case ErrorKind::Timeout:
            return "timeout";
        case ErrorKind::Tls:
            return "tls";
        case ErrorKind::Proxy:
            return "proxy";
        case ErrorKind::TooManyRedirects:
            return "too_many_redirects";
        case ErrorKind::TooLarge:
            return "too_large";
        case ErrorKind::Connection:
            return "connection";
        case ErrorKind::Setup:
            return "setup";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

}  // namespace tessaro::outbound
