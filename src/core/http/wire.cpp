/*
 * Reads what Beast has parsed of a request head: copies it into the project's Request, judges from
 * the head alone whether the body may pass a limit, and finds framing that must be refused.
 * prepare_parser belongs before the first read; the other functions that take a parser expect its
 * head to be complete and leave it unchanged. Nothing is kept between calls.
 */
#include "core/http/wire.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include <boost/beast/core/string.hpp>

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

// A chunked body announces no length, so it counts as one that may pass whatever limit is given.
bool body_may_exceed(const RequestParser& parser, std::size_t limit) {
    return parser.chunked() || announces_body_over(parser, limit);
}

namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_chunked(std::string_view coding) { return boost::beast::iequals(coding, "chunked"); }

}  // namespace

std::optional<unsigned> framing_refusal(const RequestParser& parser) {
    namespace bhttp = boost::beast::http;
    const auto& h = parser.get();
    std::size_t hosts = h.count(bhttp::field::host);
    // HTTP/1.0 requests may leave Host out, but more than one is refused in every version.
    if (hosts > 1 || (hosts == 0 && h.version() >= 11)) return 400;

    // The codings of every Transfer-Encoding line, in order; empty list elements do not count.
    std::vector<std::string_view> codings;
    bool has_transfer_encoding = false;
    for (auto [it, end] = h.equal_range(bhttp::field::transfer_encoding); it != end; ++it) {
        has_transfer_encoding = true;
        // The codings are views into the parser's own fields, so they hold only while the parser
        // is unchanged.
        std::string_view list = it->value();
        while (!list.empty()) {
            auto comma = list.find(',');
            std::string_view element = trim_blanks(list.substr(0, comma));
            if (!element.empty()) codings.push_back(element);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
    if (!has_transfer_encoding) return std::nullopt;
    if (h.version() < 11 || h.count(bhttp::field::content_length) > 0) return 400;
    if (codings.empty() || !is_chunked(codings.back())) return 400;
    for (std::size_t i = 0; i + 1 < codings.size(); ++i)
        if (is_chunked(codings[i])) return 400;
    // By now chunked stands last and nowhere else. "gzip, chunked" therefore ends here with 501,
    // while "chunked, gzip" was refused with 400 above.
    if (codings.size() > 1) return 501;
    return std::nullopt;
}

}  // namespace tessaro::http::wire
