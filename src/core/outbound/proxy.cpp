/*
 * Turns a proxy setting into the proxy address and bypass list for one request. The explicit mode
 * answers from the setting alone; the environment mode reads variables, the scheme's own names
 * before the general ones.
 */
#include "core/outbound/proxy.hpp"

#include <optional>

#include "core/env.hpp"
#include "core/text.hpp"

namespace tessaro::outbound {

namespace {

std::optional<std::string> first_set(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto v = env::text(name);
        if (!v) continue;
        std::string t = text::trimmed(*v);
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

}  // namespace

ProxyChoice choose_proxy(const ProxySetting& setting, std::string_view scheme) {
    switch (setting.mode) {
        case ProxyMode::None:
            return {};
        case ProxyMode::Explicit:
            return {text::trimmed(setting.url), text::trimmed(setting.no_proxy)};
        case ProxyMode::Environment:
            break;
    }
    // Any scheme other than exactly "https" takes the http names, so the caller must pass it in
    // lower case.
    auto proxy = scheme == "https" ? first_set({"https_proxy", "HTTPS_PROXY"})
                                   : first_set({"http_proxy", "HTTP_PROXY"});
    if (!proxy) proxy = first_set({"all_proxy", "ALL_PROXY"});
    if (!proxy) return {};
    // The bypass list is looked up only after a proxy is found.
    return {std::move(*proxy), first_set({"no_proxy", "NO_PROXY"}).value_or("")};
}

}  // namespace tessaro::outbound
