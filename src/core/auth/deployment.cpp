/*
 * Builds the deployment settings from environment variables, with no cache between calls. Bad
 * input does not raise an error: an unusable number counts as absent, an incomplete domain entry
 * is dropped and a blank title gives way to the default.
 */
#include "core/auth/deployment.hpp"

#include "core/auth/session_token.hpp"
#include "core/env.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::auth {

namespace {

std::optional<std::int32_t> non_negative(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::int32_t n = 0;
    std::string err;
    if (!http::text_parse::parse_integer(text::trim(*v), n, err) || n < 0) return std::nullopt;
    return n;
}

}  // namespace

DeploymentSettings load_deployment_settings() {
    DeploymentSettings s;
    // A usable RUVODEV_SINGLE_ORG wins; the mode and default organisation are consulted only
    // without it. Mode "single" without a usable default still leaves single_org empty.
    s.single_org = non_negative(env::text("RUVODEV_SINGLE_ORG"));
    if (!s.single_org) {
        auto mode = env::text("RUVODEV_DEPLOYMENT_MODE");
        if (mode && text::to_lower_ascii(text::trim(*mode)) == "single")
            s.single_org = non_negative(env::text("RUVODEV_DEFAULT_ORG"));
    }
    if (auto domains = env::text("RUVODEV_ORG_DOMAINS")) {
        std::string_view rest = *domains;
        while (true) {
            auto cut = rest.find_first_of(";,");
            std::string_view piece = rest.substr(0, cut);
            // "h1=AB;x,h2=cd" gives (h1, ab) and (h2, cd) if normalize_host accepts both hosts
            // unchanged; "x" has no "=" and is skipped.
            if (auto eq = piece.find('='); eq != std::string_view::npos) {
                auto host = normalize_host(piece.substr(0, eq));
                std::string code = text::to_lower_unicode(text::trim(piece.substr(eq + 1)));
                if (host && !code.empty()) s.org_domains.emplace_back(std::move(*host), std::move(code));
            }
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    }
    auto title = env::text("RUVODEV_PUBLIC_TITLE");
    std::string trimmed = title ? text::trimmed(*title) : std::string();
    s.public_title = trimmed.empty() ? std::string(kDefaultPublicTitle) : trimmed;
    return s;
}

}  // namespace tessaro::auth
