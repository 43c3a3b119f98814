#include "core/http/wire.hpp"

#include <optional>

namespace tessaro::http::wire {

void prepare_parser(RequestParser& parser, std::size_t header_limit) {
    parser.header_limit(static_cast<std::uint32_t>(header_limit));
    // No body limit until the route is known; the server sets it before it reads any of the body.
    parser.body_limit(boost::none);
}

void split_target(std::string_view target, std::string& path, std::string& query) {
    auto q = target.find('?');
    path = std::string(target.substr(0, q));
    query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    if (path.starts_with("http://") || path.starts_with("https://")) {
        auto slash = path.find('/', path.find("//") + 2);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
}

void fill_request_head(const RequestParser& parser, Request& out) {
    const auto& h = parser.get();
    out.method_text = std::string(h.method_string());
    out.method = parse_method(out.method_text);
    out.target = std::string(h.target());
    split_target(out.target, out.path, out.query);
    for (const auto& field : h) out.headers.add(std::string(field.name_string()), std::string(field.value()));
}

bool announces_body_over(const RequestParser& parser, std::size_t limit) {
    auto length = parser.content_length();
    return length && *length > limit;
}

}  // namespace tessaro::http::wire
