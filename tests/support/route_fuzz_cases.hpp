#pragma once
// The malformed requests that the route fuzzer sends: for one route, its path parameters filled
// with hostile values, malformed query strings, wrong and missing content types, truncated, deeply
// nested and oversized JSON, numbers out of range, wrong types, keys given twice, invalid UTF-8,
// text with NUL in bodies, queries and path parameters, malformed framing (the kinds that let a
// request hide in another's body among them) and oversized headers, and seeded mutations of a
// plausible body; and requests on paths that no route has. The same route and seed always give the same cases.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/http/request.hpp"

namespace tessaro::testing {

struct FuzzRoute {
    http::Method method;
    std::string pattern;
    std::size_t body_limit;
};

struct FuzzCase {
    std::string label;   // what the case tries, for the text of a finding
    std::string method;  // as sent
    std::string target;  // as sent
    std::vector<std::string> header_lines;  // "Name: value", as sent
    std::string body;
    bool add_length = true;  // a Content-Length of the body is sent
    bool head = false;       // the answer has no body (HEAD)
    std::string version = "HTTP/1.1";
    bool add_host = true;    // the usual Host field is sent
    // Beyond a well-formed answer below 500: the status the answer must have (0: any).
    int expect_status = 0;
    // Input that must be refused before it reaches a statement (text with NUL): the database failure
    // counts as a finding too.
    bool refused_before_database = false;
};

// At most `cap` cases for the route: one of each kind first, then the rest in a seeded order.
std::vector<FuzzCase> route_cases(const FuzzRoute& route, std::uint32_t seed, std::size_t cap);

// Requests on paths and with methods that no route serves.
std::vector<FuzzCase> unrouted_cases();

// The bytes of the request: request line, Host (unless the case says otherwise), the case's fields,
// the caller's fields (identity), Connection: close, Content-Length unless the case says otherwise,
// and the body.
std::string wire_bytes(const FuzzCase& c, const std::vector<std::string>& extra_lines);

}  // namespace tessaro::testing
