#pragma once
// The host parsers of the WHATWG URL Standard for hosts of special URLs: IPv6 addresses (compressed
// in brackets), domains (percent-decoded, in their lower-case ASCII form) and IPv4 addresses in any
// of the standard's number forms (written in dotted decimal). None for a host the standard refuses.

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::public_origin {

std::optional<std::string> parse_ipv6(std::string_view inside_brackets);
std::optional<std::string> parse_special_host(std::string_view host);

}  // namespace tessaro::public_origin
