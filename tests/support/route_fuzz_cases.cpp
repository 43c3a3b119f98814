/*
 * Builds HTTP requests with hostile paths, queries, bodies and framing for a given route, plus a
 * fixed list of odd targets and methods. route_cases fills a Builder, which sorts the cases into
 * core and rest; the core comes first in the result, and a seeded shuffle picks from the rest up
 * to the cap. A FuzzCase holds its header lines and body as raw text, and wire_bytes joins them
 * without checking or escaping. Cases that bring their own framing clear add_length, or wire_bytes
 * would add a Content-Length.
 */
#include "support/route_fuzz_cases.hpp"

#include <algorithm>
#include <functional>
#include <random>

namespace tessaro::testing {

namespace {

// Path segment values, as sent (percent-encoded where they need it, raw bytes where they are the
// point).
const std::vector<std::string> kHostileSegments = {
    "0", "-1", "1", "2147483648", "-2147483649", "9223372036854775807", "9223372036854775808",
    "-9223372036854775809", "99999999999999999999999999", "1.5", "1e3", "0x1F", "+1", "%201", "abc",
    "null", "true", "%00", "%FF", "%C3%28", "%E2%82", "%F0%9F%98%80", "%E5%90%8D", "\xE5\x90\x8D", "\xFF",
    "..", "%2E%2E", "%2F", "a%2Fb", "%25", "%", "%zz", "'%20OR%201=1--", "%3Cscript%3E", "%0D%0AX:%201",
    std::string(400, '9'), std::string(4000, 'a'),
};

// Appended after the question mark as they stand, so broken escapes such as %G1 and raw bytes go
// out unchanged. add_query_cases picks its core entries by position, so new entries belong at the
// end.
const std::vector<std::string> kHostileQueries = {
    "", "&", "=", "&&=&", "a", "page=-1&page=2", "page=99999999999999999999&page_size=1e999",
    "page=abc&page_size=-0&limit=%2B&offset=-1", "id=%FF&ids=1,2,x&user_id=%00", "q=%&keyword=%G1",
    "%FF%FE=1&%00=%00", "date=2024-13-45&from=2024-02-30&to=0000-00-00&start=25:61&end=T",
    "month=13&year=-1&day=0&week=99", "cursor=%00%00&sort=;DROP%20TABLE%20x&order=sideways",
    "status=%E2%82&kind=%C3%28&type=\xFF", "org=-1&org_num=abc&department_id=1.5&enabled=maybe",
    "keyword=" + std::string(3000, 'x'),
};

// Keys that request records commonly have, so that a body reaches past "missing field".
const std::vector<std::string> kCommonKeys = {
    "id", "ids", "name", "username", "password", "old_password", "new_password", "org", "org_num",
    "page", "page_size", "limit", "date", "start", "end", "from", "to", "status", "enabled", "type",
    "kind", "title", "code", "department_id", "user_id", "role_id", "rules", "value", "config", "items",
    "note", "remark", "reason", "version", "month", "year", "token", "url", "email", "phone",
};

// The value goes in as JSON text, so a string has to bring its own quotes: -1 gives
// {"id":-1,"ids":-1 and so on.
std::string object_with_every_key(const std::string& value) {
    std::string body = "{";
    for (std::size_t i = 0; i < kCommonKeys.size(); ++i) {
        if (i) body += ",";
        body += "\"" + kCommonKeys[i] + "\":" + value;
    }
    return body + "}";
}

// A body a handler might take, for the mutations to start from.
std::string plausible_body() {
    // The layout matters to the truncated case in add_body_cases, which keeps the first 57 bytes
    // and so ends right after "password":, at a key without a value.
    return R"({"id":1,"ids":[1,2],"name":"n","username":"u","password":"p","org":100001,"page":1,)"
           R"("page_size":20,"date":"2024-01-31","start":"08:00","end":"17:00","status":1,"enabled":true,)"
           R"("type":"t","department_id":1,"user_id":1,"rules":[1,2],"items":[{"id":1,"name":"a"}],)"
           R"("config":{"k":"v"},"version":"1","token":"0123456789abcdef"})";
}

// Puts the same value in place of every {name} part: "/a/{id}/b/{n}" with "1" becomes "/a/1/b/1".
// Each opening brace in the pattern needs a closing one, as the scan resumes just past it.
std::string fill(const std::string& pattern, const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] == '{') {
            auto close = pattern.find('}', i);
            out += value;
            i = close + 1;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

bool takes_body(http::Method m) {
    return m == http::Method::Post || m == http::Method::Put || m == http::Method::Patch || m == http::Method::Delete;
}

FuzzCase make_case(std::string label, std::string method, std::string target, std::vector<std::string> lines,
                   std::string body) {
    FuzzCase c;
    c.label = std::move(label);
    c.method = std::move(method);
    c.target = std::move(target);
    c.header_lines = std::move(lines);
    c.body = std::move(body);
    c.head = c.method == "HEAD";
    return c;
}

// Collects the cases of one route. method and path have to be set before the first case is made,
// because make copies them; path is the pattern with its parameters already filled in.
struct Builder {
    std::string method;
    std::string path;
    std::vector<FuzzCase> core;  // one of each kind: always sent
    std::vector<FuzzCase> rest;

    FuzzCase make(std::string label, std::string target, std::vector<std::string> lines = {}, std::string body = {}) const {
        return make_case(std::move(label), method, std::move(target), std::move(lines), std::move(body));
    }
    void add(bool is_core, FuzzCase c) { (is_core ? core : rest).push_back(std::move(c)); }
    void json(bool is_core, std::string label, std::string body) {
        add(is_core, make(std::move(label), path, {"Content-Type: application/json"}, std::move(body)));
    }
};

void add_path_cases(Builder& b, const FuzzRoute& route) {
    bool has_params = route.pattern.find('{') != std::string::npos;
    if (has_params) {
        // Positions 0, 14 and 18 go to the core: "0", "abc" and "%FF", that is a number, a word
        // and an invalid byte. An entry inserted before them in the list shifts the choice.
        for (std::size_t i = 0; i < kHostileSegments.size(); ++i)
            b.add(i == 0 || i == 14 || i == 18, b.make("path parameters `" + kHostileSegments[i].substr(0, 40) + "`",
                                                       fill(route.pattern, kHostileSegments[i])));
    }
    for (std::string variant : {b.path + "/", b.path + "/extra", "/" + b.path, b.path + "%00", b.path + ";x=1"})
        b.add(false, b.make("path variant", variant));
}

void add_query_cases(Builder& b) {
    // Positions 6 and 10 are core: an oversized page number with 1e999 as page size, and keys that
    // decode to invalid UTF-8 and NUL.
    for (std::size_t i = 0; i < kHostileQueries.size(); ++i)
        b.add(i == 6 || i == 10, b.make("query `" + kHostileQueries[i].substr(0, 40) + "`", b.path + "?" + kHostileQueries[i]));
    std::string many;
    for (int i = 0; i < 1500; ++i) many += "a=" + std::to_string(i) + "&";
    b.add(false, b.make("a query of 1500 pairs", b.path + "?" + many));
}

void add_body_cases(Builder& b, const FuzzRoute& route) {
    // Content types.
    b.add(true, b.make("a JSON body without content type", b.path, {}, "{}"));
    b.add(false, b.make("a JSON body as text/plain", b.path, {"Content-Type: text/plain"}, R"({"id":1})"));
    b.add(false, b.make("a form body", b.path, {"Content-Type: application/x-www-form-urlencoded"}, "id=1&name=x"));
    b.add(false, b.make("a multipart body of garbage", b.path, {"Content-Type: multipart/form-data; boundary=zz"},
                        "--zz\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\xff\xfe\r\n--"));
    // The length of 6 is given because the text contains NUL bytes, at which a plain literal would
    // end: FF FE, then { and } as two bytes each.
    b.add(false, b.make("JSON in UTF-16", b.path, {"Content-Type: application/json; charset=utf-16"},
                        std::string("\xff\xfe{\0}\0", 6)));
    b.add(false, b.make("an empty content type", b.path, {"Content-Type: "}, "{}"));
    b.add(false, b.make("a content type of parameters only", b.path, {"Content-Type: ;;;"}, "{}"));

    // Malformed and odd JSON.
    const std::vector<std::pair<std::string, std::string>> malformed = {
        {"an empty JSON body", ""}, {"a blank JSON body", " \r\n"}, {"an opening brace", "{"}, {"a closing brace", "}"},
        {"an open array", "[1,2"}, {"a key without value", R"({"id":)"}, {"a trailing comma", R"({"id":1,})"},
        {"an open string", R"("abc)"}, {"a bad literal", "nul"}, {"single quotes", "{'id':1}"},
        {"trailing garbage", R"({"id":1}garbage)"}, {"a byte-order mark", "\xEF\xBB\xBF{}"},
        {"NaN", R"({"id":NaN})"}, {"Infinity", R"({"id":Infinity})"}, {"a number", "0"}, {"null", "null"},
        {"an empty array", "[]"}, {"an empty string", "\"\""}, {"true", "true"}, {"an empty object", "{}"},
        {"a truncated plausible body", plausible_body().substr(0, 57)},
    };
    // Positions 2 and 19 are core, a lone opening brace and an empty object: one body that does
    // not parse, and one that parses but has no fields.
    for (std::size_t i = 0; i < malformed.size(); ++i) b.json(i == 2 || i == 19, malformed[i].first, malformed[i].second);

    // Nesting deeper than any record, within the route's limit.
    std::size_t room = std::min<std::size_t>(route.body_limit, 60000);
    // The brackets are never closed, so a recursive parser goes as deep as the body is long. A
    // route limit below 60000 shortens the body, which would otherwise be refused for its size.
    b.json(true, "arrays nested 60000 deep", std::string(room, '['));
    std::string objects;
    // A level costs seven bytes, six for {"id": and one for the closing brace, so dividing by ten
    // leaves slack. With room at 60000 that is 6000 levels and 42001 bytes.
    for (std::size_t i = 0; i < room / 10; ++i) objects += R"({"id":)";
    b.json(false, "objects nested deep", objects + "1" + std::string(room / 10, '}'));

    // Numbers out of range and wrong types, under every common key at once.
    const std::vector<std::string> values = {"1e400", "99999999999999999999999", "-9223372036854775809", "4294967296",
                                             "-1", "1.5", "\"x\"", "[]", "{}", "true", "null", "[[[[]]]]",
                                             "\"\\u0000\"", "\"" + std::string(5000, 'x') + "\""};
    // 1e400, beyond the range of a double, and the string "x" are core, at positions 0 and 6. The
    // last value puts over 5000 bytes under each of 40 keys, a body of more than 200000 bytes.
    for (std::size_t i = 0; i < values.size(); ++i)
        b.json(i == 0 || i == 6, "every common key set to " + values[i].substr(0, 30), object_with_every_key(values[i]));

    // Keys twice, invalid UTF-8, surrogates.
    b.json(true, "keys given twice", R"({"id":1,"id":2,"name":"a","name":"b","username":"u","username":"v"})");
    b.json(false, "keys given twice inside", R"({"items":[{"id":1,"id":2}],"config":{"k":1,"k":2}})");
    // FF and FE occur in no UTF-8 text, and C3 needs a continuation byte after it, which 28 is
    // not.
    b.json(true, "invalid UTF-8 in a value", "{\"name\":\"\xff\xfe\",\"username\":\"\xc3\x28\"}");
    b.json(false, "invalid UTF-8 in a key", "{\"\xc3\x28\":1,\"\xe2\x82\":2}");
    b.json(false, "a lone surrogate", R"({"name":"\ud800","username":"\udc00x"})");
    b.json(false, "an overlong encoding", "{\"name\":\"\xc0\xaf\"}");

    // Over the route's limit: announced, and (for the smaller limits) sent in chunks.
    FuzzCase announced = b.make("a body announced over the limit", b.path, {"Content-Type: application/json",
                                "Content-Length: " + std::to_string(route.body_limit + 1)}, "[" + std::string(4095, '1'));
    // The length is already among the header lines and must stay the only one. With a limit of
    // 1048576 it says 1048577, while the body sent is 4096 bytes.
    announced.add_length = false;
    b.add(true, announced);
    if (route.body_limit <= 1024 * 1024) {
        std::string chunked;
        std::size_t left = route.body_limit + 1;
        // The chunks are well formed, so only their total is over the limit. For a limit of
        // 1048576 there are 64 chunks of 16384 bytes, each headed "4000", and a last one of 1
        // byte.
        while (left > 0) {
            std::size_t n = std::min<std::size_t>(left, 16384);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            chunked += size + std::string(n, ' ') + "\r\n";
            left -= n;
        }
        chunked += "0\r\n\r\n";
        FuzzCase c = b.make("a chunked body over the limit", b.path,
                            {"Content-Type: application/json", "Transfer-Encoding: chunked"}, chunked);
        c.add_length = false;
        b.add(false, c);
    }
}

void add_framing_cases(Builder& b) {
    b.add(true, b.make("an oversized header", b.path, {"X-Pad: " + std::string(40000, 'a')}));
    b.add(false, b.make("200 header fields", b.path, [] {
              std::vector<std::string> lines;
              for (int i = 0; i < 200; ++i) lines.push_back("X-F" + std::to_string(i) + ": v");
              return lines;
          }()));
    FuzzCase bad_length = b.make("a content-length that is not a number", b.path, {"Content-Length: abc"}, "{}");
    // Otherwise wire_bytes would add a correct length after the wrong one, and the case would
    // become one of two lengths.
    bad_length.add_length = false;
    b.add(false, bad_length);
    FuzzCase two_lengths = b.make("content-length given twice", b.path, {"Content-Length: 2", "Content-Length: 3"}, "{}");
    two_lengths.add_length = false;
    b.add(false, two_lengths);
    // Two framings that disagree: the chunks carry the two bytes {}, while Content-Length claims
    // 3.
    FuzzCase both = b.make("content-length beside chunked", b.path,
                           {"Content-Type: application/json", "Transfer-Encoding: chunked", "Content-Length: 3"},
                           "2\r\n{}\r\n0\r\n\r\n");
    both.add_length = false;
    b.add(false, both);
    FuzzCase bad_chunk = b.make("a malformed chunk", b.path, {"Content-Type: application/json", "Transfer-Encoding: chunked"},
                                "zz\r\n{}\r\n0\r\n\r\n");
    bad_chunk.add_length = false;
    b.add(false, bad_chunk);
    // The second line starts with a blank, which older HTTP rules read as a continuation of the
    // first.
    b.add(false, b.make("a folded header", b.path, {"X-Folded: a", " b"}));
    b.add(false, b.make("a header without colon", b.path, {"NoColon"}));
    b.add(false, b.make("a header name with a blank", b.path, {"Bad Name: x"}));
    b.add(false, b.make("a cookie of garbage", b.path, {"Cookie: ruvodev_session=\xff; ruvodev_session=; =;;"}));
    b.add(false, b.make("a bearer of garbage", b.path, {"Authorization: Bearer " + std::string(64, 'Z')}));
}

// Makes count bodies, each from a fresh copy of the plausible one with one to four random edits:
// overwrite a byte, erase up to 8, insert a token, or repeat up to 16 bytes in place. A result may
// still be valid JSON.
void add_mutations(Builder& b, std::mt19937& random, std::size_t count) {
    static const std::vector<std::string> tokens = {"{", "}", "[", "]", ",", ":", "\"", "null", "1e999", "-", "\\u",
                                                     "\xff", "\"id\":", "0", "true", "\\"};
    std::string base = plausible_body();
    for (std::size_t i = 0; i < count; ++i) {
        std::string body = base;
        int edits = 1 + static_cast<int>(random() % 4);
        // An erase can empty the body, and the remainder by its size below would then divide by
        // zero.
        for (int e = 0; e < edits && !body.empty(); ++e) {
            std::size_t at = random() % body.size();
            switch (random() % 4) {
                case 0: body[at] = static_cast<char>(random()); break;
                case 1: body.erase(at, 1 + random() % 8); break;
                case 2: body.insert(at, tokens[random() % tokens.size()]); break;
                default: body.insert(at, body.substr(at, 1 + random() % 16)); break;
            }
        }
        b.json(false, "a mutated body", body);
    }
}

}  // namespace

std::vector<FuzzCase> route_cases(const FuzzRoute& route, std::uint32_t seed, std::size_t cap) {
    Builder b;
    b.method = std::string(http::method_name(route.method));
    b.path = fill(route.pattern, "1");
    // Method and pattern are mixed into the seed so that routes get sequences of their own, while
    // the same seed in the same build gives the same cases again.
    std::mt19937 random(seed ^ static_cast<std::uint32_t>(std::hash<std::string>{}(b.method + route.pattern)));

    add_path_cases(b, route);
    add_query_cases(b);
    if (takes_body(route.method)) {
        add_body_cases(b, route);
        // The mutations draw from the generator before the shuffle does, so changing their number
        // also changes which cases are picked from rest.
        add_mutations(b, random, 12);
    } else {
        b.json(false, "a JSON body on a request without one", R"({"id":1})");
        b.add(false, b.make("a body of garbage on a request without one", b.path, {}, "\xff\xfe\x00garbage"));
    }
    add_framing_cases(b);

    // Without the shuffle, the cap would cut the same late groups each time, the framing cases
    // first.
    std::shuffle(b.rest.begin(), b.rest.end(), random);
    std::vector<FuzzCase> out = std::move(b.core);
    for (auto& c : b.rest) {
        if (out.size() >= cap) break;
        out.push_back(std::move(c));
    }
    // Takes effect when the core alone is larger than cap. A body route with path parameters has
    // 15 core cases: a cap of 40 adds 25 from rest, a cap of 10 leaves the first 10 of the core.
    if (out.size() > cap) out.resize(cap);
    return out;
}

// Uses no seed, so the list is the same on each call: fourteen targets with three requests each,
// seven methods and CONNECT make 50 cases.
std::vector<FuzzCase> unrouted_cases() {
    std::vector<FuzzCase> out;
    auto add = [&](std::string label, std::string method, std::string target, std::vector<std::string> lines = {},
                   std::string body = {}) {
        out.push_back(
            make_case(std::move(label), std::move(method), std::move(target), std::move(lines), std::move(body)));
    };
    const std::vector<std::string> targets = {
        "/", "/api", "/api/", "/api/__no_such_route__", "//api//health", "/api/health/", "/API/HEALTH",
        "/..%2f..%2fetc/passwd", "/%00", "/\xff\xfe", "/" + std::string(8000, 'a'), "http://other.example/api/health",
        "*", "/api/ta/strangers/%2e%2e/stats",
    };
    for (const auto& t : targets) {
        add("GET on an unrouted path", "GET", t);
        add("HEAD on an unrouted path", "HEAD", t);
        add("POST of garbage on an unrouted path", "POST", t, {"Content-Type: application/json"}, "{\"a\":");
    }
    for (std::string method : {"BREW", "get", "OPTIONS", "TRACE", "PATCH", "DELETE", "PROPFIND"})
        add("the method " + method, method, "/api/health");
    add("CONNECT", "CONNECT", "127.0.0.1:443");
    return out;
}

// Writes the case's own lines before extra_lines. An entry becomes a line exactly as given, which
// is how a folded header or one without a colon gets onto the wire.
std::string wire_bytes(const FuzzCase& c, const std::vector<std::string>& extra_lines) {
    std::string out = c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : c.header_lines) out += line + "\r\n";
    for (const auto& line : extra_lines) out += line + "\r\n";
    out += "Connection: close\r\n";
    // A DELETE or GET with an empty body sends no length, while an empty POST announces 0.
    if (c.add_length && (!c.body.empty() || c.method == "POST" || c.method == "PUT" || c.method == "PATCH"))
        out += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
    out += "\r\n";
    out += c.body;
    return out;
}

}  // namespace tessaro::testing
