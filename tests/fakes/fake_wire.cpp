/*
 * Turns the bytes of a connection into requests and scripted answers into bytes, and gives the
 * proxy its address and socket helpers. read_request() takes one request from a reader that the
 * caller keeps across requests; answer_head() and chunk() only build text, which the caller
 * writes. Failures come back as an empty optional, false or -1, on which the server ends the
 * connection or refuses the request.
 */
#include "fakes/fake_wire.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tessaro::testing::fake_wire {

bool iequals(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal would otherwise read past a shorter b. The
    // casts matter since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string header_of(const FakeHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return "";
}

bool has_header_of(const FakeHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return true;
    return false;
}

namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 407:
            return "Proxy Authentication Required";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            // Clients go by the number, so an unlisted status such as 429 is sent as "429 Status".
            return "Status";
    }
}

}  // namespace

bool peer_gone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // A time-out of zero only looks and never blocks, and nothing is read, so waiting bytes stay
    // in place. Unread data alone is not a sign that the peer left.
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::optional<ParsedRequest> read_request(Reader& reader, bool tls) {
    auto head = reader.head();
    if (!head) return std::nullopt;
    ParsedRequest out;
    FakeRequest& r = out.request;
    r.tls = tls;
    std::string_view h = *head;
    auto eol = h.find("\r\n");
    std::string_view first = h.substr(0, eol);
    auto sp1 = first.find(' ');
    auto sp2 = first.rfind(' ');
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, which leaves "/a" between them. A line with
    // one space or none is not a request line.
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(first.substr(0, sp1));
    r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = first.substr(sp2 + 1);
    h.remove_prefix(eol + 2);
    while (!h.empty()) {
        eol = h.find("\r\n");
        std::string_view l = h.substr(0, eol);
        h.remove_prefix(eol == std::string_view::npos ? h.size() : eol + 2);
        auto colon = l.find(':');
        // A line without a colon is skipped and does not fail the request.
        if (colon == std::string_view::npos) continue;
        r.headers.emplace_back(std::string(l.substr(0, colon)),
                               std::string(trim_blanks(l.substr(colon + 1))));
    }
    std::string path_and_query = r.target;
    if (r.target.starts_with("http://") || r.target.starts_with("https://")) {
        auto slash = r.target.find('/', r.target.find("//") + 2);
        path_and_query = slash == std::string::npos ? "/" : r.target.substr(slash);
    }
    auto q = path_and_query.find('?');
    r.path = path_and_query.substr(0, q);
    if (q != std::string::npos) r.query = path_and_query.substr(q + 1);

    std::string te = lower(header_of(r.headers, "transfer-encoding"));
    // Chunked coding goes before Content-Length when both are present. With neither header the
    // body stays empty and nothing more is read.
    if (te.find("chunked") != std::string::npos) {
        auto body = reader.chunked_body();
        if (!body) return std::nullopt;
        r.body = std::move(*body);
    } else if (has_header_of(r.headers, "content-length")) {
        std::size_t n = 0;
        try {
            // stoul throws when there is no number at the start or it does not fit; both end the
            // request.
            n = std::stoul(header_of(r.headers, "content-length"));
        } catch (...) {
            return std::nullopt;
        }
        // Checked before any of the body is read, so a huge declared length is refused at once.
        if (n > kMaxBody) return std::nullopt;
        auto body = reader.exact(n);
        if (!body) return std::nullopt;
        r.body = std::move(*body);
    }
    std::string connection = lower(header_of(r.headers, "connection"));
    // HTTP/1.1 connections persist unless a side says close; for another version the client has to
    // ask for keep-alive.
    out.keep_alive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                           : connection.find("keep-alive") != std::string::npos;
    return out;
}

bool is_loopback_host(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::optional<std::pair<std::string, std::string>> split_authority(std::string_view a) {
    // The last colon is the one before the port, as an IPv6 address has its own: "[::1]:8080"
    // gives "::1" and "8080". No colon, or nothing after it, gives no result.
    auto colon = a.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == a.size()) return std::nullopt;
    std::string host(a.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::make_pair(host, std::string(a.substr(colon + 1)));
}

int connect_to(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The port must be digits; a service name makes the lookup fail.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            // Back to -1, so that the loop goes on to the next address and a complete failure
            // returns -1.
            fd = -1;
        }
    }
    ::freeaddrinfo(res);
    return fd;
}

bool send_all(int fd, std::string_view s) {
    // send may take only part of the data, so the rest is offered again. Empty input succeeds
    // without a call.
    while (!s.empty()) {
        ssize_t r = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (r <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(r));
    }
    return true;
}

std::string answer_head(const FakeAnswer& a, bool closing) {
    std::string out =
        "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reason_phrase(a.status)) + "\r\n";
    for (const auto& [n, v] : a.headers) out += n + ": " + v + "\r\n";
    // These statuses never carry a body in HTTP, so no length is declared for them.
    bool no_body = a.status == 204 || a.status == 304 || (a.status >= 100 && a.status < 200);
    if (a.kind == FakeAnswer::Kind::Chunked || a.kind == FakeAnswer::Kind::Endless) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!no_body && !has_header_of(a.headers, "content-length")) {
        // A scripted Content-Length header wins over declared_length, and that over the real size.
        out += "Content-Length: " + std::to_string(a.declared_length.value_or(a.body.size())) + "\r\n";
    }
    if (closing) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

std::string chunk(std::string_view data) {
    char size[32];
    // The size is in hexadecimal: 1024 bytes start with "400". Empty data would give "0" and so
    // end the body, which is why answer() passes only pieces with bytes in them.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out = size;
    out += data;
    out += "\r\n";
    return out;
}

}  // namespace tessaro::testing::fake_wire
