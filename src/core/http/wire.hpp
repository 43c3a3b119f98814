#pragma once
// Reading one request off the wire with Beast's parser, the way the server does it: the parser's
// limits, and the project's Request filled from a parsed head (method, target split into path and
// query, header fields). The server and the request-parsing fuzz target share these, so what is
// fuzzed is what serves.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "core/http/request.hpp"

namespace tessaro::http::wire {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A fresh parser's limits: the head may take at most `header_limit` bytes; the body limit is set
// once the route is known (see body_limit_for).
void prepare_parser(RequestParser& parser, std::size_t header_limit);

// Splits a request target into the path (still percent-encoded) and the query after '?'. An
// absolute-form target ("http://host/path") names the path after its authority.
void split_target(std::string_view target, std::string& path, std::string& query);

// Fills the method, target, path, query and header fields of `out` from a parsed head.
void fill_request_head(const RequestParser& parser, Request& out);

// Whether the head announces a body longer than `limit` bytes, which is refused unread.
bool announces_body_over(const RequestParser& parser, std::size_t limit);
// Whether the body may grow past `limit` bytes: one announced longer, or a chunked one.
bool body_may_exceed(const RequestParser& parser, std::size_t limit);

// The status that refuses a head whose framing a request must not have, after which the connection
// closes: 400 for a Transfer-Encoding whose last coding is not chunked (or that applies chunked
// twice), one beside a Content-Length, one on an HTTP/1.0 request, and for an HTTP/1.1 request
// without a Host field or any request with more than one; 501 for a coding before chunked that the
// server does not decode. Such framing lets two parties on the way (a proxy and this server) see
// different requests in the same bytes. None when the framing is sound.
std::optional<unsigned> framing_refusal(const RequestParser& parser);

}  // namespace tessaro::http::wire
