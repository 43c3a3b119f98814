#pragma once
// The part of the WHATWG URL Standard that origins need: parsing an absolute URL far enough to know
// its scheme, credentials, host, port and whether anything follows the root path, with the host
// serialised as the standard does (lower case, international names in their ASCII form, IPv4
// addresses in dotted decimal, IPv6 addresses compressed in brackets).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::public_origin {

struct ParsedUrl {
    std::string scheme;  // lower case
    bool special = false;  // http, https, ws, wss, ftp, file
    bool has_host = false;
    std::string host;      // serialised
    std::optional<std::uint16_t> port;  // none for an absent or default port
    bool has_credentials = false;        // a non-empty user name or password
    bool root_path_only = false;         // the path is "/" (after dot segments) with no query or fragment
};

// None when the text is not an absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace tessaro::public_origin
