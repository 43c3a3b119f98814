#pragma once
// Which proxy a request goes through. From the environment: https addresses take https_proxy or
// HTTPS_PROXY, http addresses http_proxy or HTTP_PROXY, either falls back to all_proxy or ALL_PROXY,
// and no_proxy or NO_PROXY names the hosts reached directly (the lower-case name wins when both are
// set; values are trimmed and a blank one counts as unset).

#include <string>
#include <string_view>

#include "core/outbound/client.hpp"

namespace tessaro::outbound {

struct ProxyChoice {
    std::string proxy;     // "" for a direct connection
    std::string no_proxy;  // hosts that bypass the proxy, in NO_PROXY's form
};

// `scheme` is the request address's scheme in lower case ("http" or "https").
ProxyChoice choose_proxy(const ProxySetting& setting, std::string_view scheme);

}  // namespace tessaro::outbound
