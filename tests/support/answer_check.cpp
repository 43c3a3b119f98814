/*
 * Sends one raw request and reads the answer with a parser that turns down what a lenient client
 * might let pass. While bytes arrive, exchange_strict parses everything received so far from the
 * beginning, until parse_strict reports something other than Incomplete; if the peer closes first,
 * it parses once more with that knowledge. parse_strict reads the head, skips interim answers and
 * then chooses how the body is delimited. A fault is recorded as text in problem, and the status
 * is then set to 0. content_problem is a separate step for answers that came through well-formed.
 */
#include "support/answer_check.hpp"

#include <cctype>

#include "core/http/headers.hpp"
#include "core/text.hpp"
#include "support/raw_connection.hpp"

namespace tessaro::testing {

namespace {

// The cast matters: isalnum is undefined for a negative char. A space is not in the set, so a
// header written "Name : value" is refused.
bool is_token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// One answer head (status line and fields) at the start of raw; Incomplete until its blank line.
ParseState parse_head(std::string_view raw, StrictAnswer& out, std::size_t& head_end) {
    auto end = raw.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // Without this limit a head that never ends would stay Incomplete until the timeout and
        // hide the real fault.
        if (raw.size() > 64 * 1024) {
            out.problem = "an answer head longer than 64 KiB";
            return ParseState::Malformed;
        }
        return ParseState::Incomplete;
    }
    // Counts the four bytes of the blank line, so the body starts exactly at head_end. The head
    // itself is cut before them, which leaves its last line without a CRLF.
    head_end = end + 4;
    std::string_view head = raw.substr(0, end);
    auto line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    // The prefix takes 9 characters, so the code sits at 9 to 11 and the line needs at least 12;
    // the size is tested before those positions are read. "HTTP/1.1 200" passes without a reason
    // phrase, "HTTP/1.1 2000" fails because position 12 is not a space.
    if (!(status_line.starts_with("HTTP/1.1 ") || status_line.starts_with("HTTP/1.0 ")) || status_line.size() < 12 ||
        !std::isdigit(static_cast<unsigned char>(status_line[9])) || !std::isdigit(static_cast<unsigned char>(status_line[10])) ||
        !std::isdigit(static_cast<unsigned char>(status_line[11])) || (status_line.size() > 12 && status_line[12] != ' ')) {
        out.problem = "a malformed status line: " + std::string(status_line.substr(0, 80));
        return ParseState::Malformed;
    }
    // Three digits are certain by now, so stoi cannot throw, but 000 and 999 still get this far.
    out.status = std::stoi(std::string(status_line.substr(9, 3)));
    if (out.status < 100 || out.status > 599) {
        out.problem = "a status outside 100..599";
        return ParseState::Malformed;
    }
    // The caller reuses the same answer after an interim one, whose fields must not be counted
    // with those of the final answer.
    out.headers.clear();
    std::string_view fields = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!fields.empty()) {
        auto e = fields.find("\r\n");
        std::string_view line = fields.substr(0, e);
        auto colon = line.find(':');
        // Covers both a line with no colon and one that starts with it.
        if (colon == 0 || colon == std::string_view::npos) {
            out.problem = "a header line without a name: " + std::string(line.substr(0, 80));
            return ParseState::Malformed;
        }
        std::string_view name = line.substr(0, colon);
        for (char c : name)
            if (!is_token_char(c)) {
                out.problem = "a header name that is not a token: " + std::string(name);
                return ParseState::Malformed;
            }
        std::string_view value = line.substr(colon + 1);
        // The lines were split at CRLF, so a CR or LF found here stands alone. The test runs
        // before the trimming of spaces and tabs.
        for (char c : value)
            if (c == '\r' || c == '\n' || c == '\0') {
                out.problem = "a control character in the value of " + std::string(name);
                return ParseState::Malformed;
            }
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // A repeated name stays a separate entry, which lets parse_strict notice a second
        // content-length.
        out.headers.emplace_back(std::string(name), std::string(value));
        if (e == std::string_view::npos) break;
        fields.remove_prefix(e + 2);
    }
    return ParseState::Complete;
}

// Works through its own copy of the view and hands the body over only when the last chunk is
// complete, so an Incomplete result leaves out.body untouched. "5\r\nhello\r\n0\r\n\r\n" gives
// "hello".
ParseState parse_chunked(std::string_view rest, StrictAnswer& out) {
    std::string body;
    for (;;) {
        auto e = rest.find("\r\n");
        if (e == std::string_view::npos) return ParseState::Incomplete;
        std::string_view size_line = rest.substr(0, e);
        // Drops a chunk extension: "5;a=b" becomes "5". Without a semicolon the search gives npos
        // and the whole line stays.
        size_line = size_line.substr(0, size_line.find(';'));
        if (size_line.empty() || size_line.size() > 16) {
            out.problem = "a malformed chunk size";
            return ParseState::Malformed;
        }
        std::size_t n = 0;
        for (char c : size_line) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                out.problem = "a malformed chunk size";
                return ParseState::Malformed;
            }
            // Each digit shifts the sum by one hexadecimal place: "1a" gives 1, then 1 * 16 + 10 =
            // 26.
            n = n * 16 + static_cast<std::size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        rest.remove_prefix(e + 2);
        if (n == 0) {
            // Trailer fields, then the blank line.
            auto end = rest.find("\r\n");
            // A CRLF at position 0 is the blank line that ends the answer. Trailer fields before
            // it are skipped and not kept.
            while (end != 0) {
                if (end == std::string_view::npos) return ParseState::Incomplete;
                rest.remove_prefix(end + 2);
                end = rest.find("\r\n");
            }
            out.body = std::move(body);
            return ParseState::Complete;
        }
        if (rest.size() < n + 2) return ParseState::Incomplete;
        // A size that does not match the data shows up here: with size 3 and "hello", the two
        // bytes looked at are "lo".
        if (rest.substr(n, 2) != "\r\n") {
            out.problem = "a chunk not followed by CRLF";
            return ParseState::Malformed;
        }
        body.append(rest.substr(0, n));
        rest.remove_prefix(n + 2);
    }
}

}  // namespace

// Gives the first match, ignoring case. A missing field and an empty one both give an empty
// string, so a caller who must tell them apart has to walk the headers.
std::string StrictAnswer::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (http::iequals(k, name)) return v;
    return "";
}

// Keeps nothing between calls, so it can be repeated on a growing buffer. With `ended` set, a lack
// of bytes becomes a fault, and a body without a declared length becomes complete. The loop
// repeats only after an interim answer.
ParseState parse_strict(std::string_view raw, bool head_request, bool ended, StrictAnswer& out) {
    for (;;) {
        std::size_t head_end = 0;
        ParseState head = parse_head(raw, out, head_end);
        if (head != ParseState::Complete) {
            if (head == ParseState::Incomplete && ended) {
                out.problem = raw.empty() ? "the connection closed without an answer" : "the connection closed inside an answer head";
                return ParseState::Malformed;
            }
            return head;
        }
        std::string_view rest = raw.substr(head_end);
        if (out.status >= 100 && out.status < 200) {
            if (out.status == 101) {
                out.problem = "an unasked protocol switch";
                return ParseState::Malformed;
            }
            raw = rest;  // interim answer: the real one follows
            continue;
        }
        // Counted by hand, because header() would hide both a duplicate and an empty value.
        std::size_t lengths = 0;
        std::string length_text;
        for (const auto& [k, v] : out.headers)
            if (http::iequals(k, "content-length")) {
                ++lengths;
                length_text = v;
            }
        std::string te = out.header("transfer-encoding");
        if (lengths > 1) {
            out.problem = "content-length given more than once";
            return ParseState::Malformed;
        }
        if (lengths == 1 && !te.empty()) {
            out.problem = "both content-length and transfer-encoding";
            return ParseState::Malformed;
        }
        // These answers carry no body even when a length is announced; waiting for the announced
        // bytes would end in a timeout. The checks above come first, so contradictory framing is
        // still found here.
        if (head_request || out.status == 204 || out.status == 304) {
            if (out.status == 204 && (lengths || !te.empty())) {
                out.problem = "a 204 answer with a body length";
                return ParseState::Malformed;
            }
            out.body.clear();
            return ParseState::Complete;
        }
        if (!te.empty()) {
            if (!http::iequals(te, "chunked")) {
                out.problem = "a transfer-encoding other than chunked: " + te;
                return ParseState::Malformed;
            }
            ParseState s = parse_chunked(rest, out);
            if (s == ParseState::Incomplete && ended) {
                out.problem = "the connection closed inside a chunked body";
                return ParseState::Malformed;
            }
            return s;
        }
        if (lengths == 1) {
            // Eighteen digits always fit in 64 bits, so stoull cannot throw. Signs, spaces and an
            // empty value are refused.
            if (length_text.empty() || length_text.size() > 18 ||
                length_text.find_first_not_of("0123456789") != std::string::npos) {
                out.problem = "a malformed content-length: " + length_text;
                return ParseState::Malformed;
            }
            std::size_t n = std::stoull(length_text);
            if (rest.size() < n) {
                if (ended) {
                    out.problem = "the connection closed before the announced " + length_text + " bytes";
                    return ParseState::Malformed;
                }
                return ParseState::Incomplete;
            }
            out.body = std::string(rest.substr(0, n));
            return ParseState::Complete;
        }
        // Delimited by the end of the connection.
        if (!ended) return ParseState::Incomplete;
        // Reached only when neither a length nor a transfer-encoding was given; the close is then
        // the only mark of the end.
        out.body = std::string(rest);
        return ParseState::Complete;
    }
}

StrictAnswer exchange_strict(std::uint16_t port, std::string_view request, bool head_request,
                             std::chrono::milliseconds timeout) {
    StrictAnswer out;
    RawConnection connection(port);
    if (!connection.connected()) {
        out.problem = "the server accepts no connection";
        return out;
    }
    connection.reset_on_close();
    // The server may answer and close before it has taken everything (a refused body); what it
    // answered still counts.
    connection.send(request);
    std::string raw;
    // The answer is reset on every pass, as a partial parse may leave a status and fields behind.
    // Both Complete and Malformed stop the reading, since more bytes would change neither.
    auto end = connection.receive_until(raw, timeout, [&](std::string_view received) {
        out = StrictAnswer{};
        return parse_strict(received, head_request, false, out) != ParseState::Incomplete;
    });
    // Nothing in the callback knows of the close, so the buffer is read again with `ended` set. If
    // the callback itself stopped the reading, out already holds the result and neither branch
    // runs.
    if (end == RawConnection::ReadEnd::Closed) {
        out = StrictAnswer{};
        parse_strict(raw, head_request, true, out);
    } else if (end == RawConnection::ReadEnd::TimedOut) {
        out = StrictAnswer{};
        out.problem = "no whole answer within " + std::to_string(timeout.count()) + " ms";
    }
    // The status may already be 200 when the fault lies in the body.
    if (!out.problem.empty()) out.status = 0;
    return out;
}

// Returns the first fault found, in the order server failure, JSON, UTF-8.
std::string content_problem(const StrictAnswer& a) {
    if (a.status >= 500) {
        // A database failure answers 500 with the conventions' own body; nothing else may fail.
        auto j = nlohmann::json::parse(a.body, nullptr, false);
        // The parse does not throw; invalid text gives a discarded value, which is not an object.
        // A second member in the body, or a 503 with the same text, counts as a server failure.
        bool db_failure = a.status == 500 && j.is_object() && j.size() == 1 && j.contains("error") &&
                          j["error"] == "数据操作失败";
        if (!db_failure) return "a server failure " + std::to_string(a.status) + ": " + a.body.substr(0, 200);
    }
    std::string type = a.header("content-type");
    std::string mime = type.substr(0, type.find(';'));
    while (!mime.empty() && mime.back() == ' ') mime.pop_back();
    // The length test keeps the subtraction from wrapping around on short types.
    bool json_type = http::iequals(mime, "application/json") ||
                     (mime.size() > 5 && http::iequals(mime.substr(mime.size() - 5), "+json"));
    if (!a.body.empty() && json_type && !nlohmann::json::accept(a.body))
        return "a JSON answer that does not parse: " + a.body.substr(0, 200);
    std::string lower = type;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Plain JSON is held to UTF-8 even without a charset; a "+json" type only if it declares one.
    bool declares_utf8 = lower.find("charset=utf-8") != std::string::npos || http::iequals(mime, "application/json");
    if (declares_utf8 && !text::is_valid_utf8(a.body))
        return "an answer declared UTF-8 that is not: " + a.body.substr(0, 200);
    return "";
}

}  // namespace tessaro::testing
