#pragma once
// A strict reading of one HTTP answer off a socket, for tests that must tell a well-formed answer
// from anything else: the status line, the header fields, the framing of the body (length, chunks
// or the end of the connection), and what the declared content type promises (JSON that parses,
// UTF-8 text that is valid).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/http_client.hpp"

namespace tessaro::testing {

struct StrictAnswer {
    int status = 0;  // 0 when there was no well-formed answer
    HeaderList headers;
    std::string body;
    std::string problem;  // empty when well-formed

    std::string header(std::string_view name) const;
};

// Sends the bytes on a fresh connection to 127.0.0.1:port and reads one answer (after any interim
// 1xx answers) strictly. The connection ends with a reset, so that thousands of these leave no
// sockets waiting behind them.
StrictAnswer exchange_strict(std::uint16_t port, std::string_view request, bool head_request,
                             std::chrono::milliseconds timeout);

// Parses what arrived. `ended` tells whether the connection was closed after it.
enum class ParseState { Complete, Incomplete, Malformed };
ParseState parse_strict(std::string_view raw, bool head_request, bool ended, StrictAnswer& out);

// What is wrong with a well-formed answer's content: a JSON type whose body does not parse, a body
// declared UTF-8 (or JSON) that is not valid UTF-8, a server failure (5xx) other than the database failure of the
// error conventions. Empty when nothing is.
std::string content_problem(const StrictAnswer& a);

}  // namespace tessaro::testing
