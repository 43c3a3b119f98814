/*
 * Adds the session cookie to every request, and the action header to writes, then returns the
 * client's result unjudged so that tests can examine refusals.
 */
#include "support/console.hpp"

namespace tessaro::testing {

HttpResult Console::get(std::string_view target) const {
    return client_.get(target, {{"Cookie", "ruvodev_session=" + token_}});
}

HttpResult Console::send(std::string_view method, std::string_view target, const nlohmann::json& body) const {
    return client_.send_json(method, target, body, {{"Cookie", "ruvodev_session=" + token_}, {"x-meeting-action", "1"}});
}

HttpResult Console::send_text(std::string_view method, std::string_view target, std::string_view body,
                              std::string_view content_type) const {
    HeaderList headers{{"Cookie", "ruvodev_session=" + token_}, {"x-meeting-action", "1"}};
    // An empty type adds no header here, which lets a test omit it.
    if (!content_type.empty()) headers.emplace_back("Content-Type", std::string(content_type));
    return client_.request(method, target, headers, body);
}

// Works on a copy; nested objects are replaced whole, not merged.
nlohmann::json merged(nlohmann::json base, const nlohmann::json& extra) {
    base.update(extra);
    return base;
}

std::string error_body(std::string_view message) {
    return nlohmann::json{{"error", message}}.dump();
}

}  // namespace tessaro::testing
