/*
 * Builds HTTP/1.1 requests as text, sends them over a RawConnection to the loopback and turns the
 * bytes that come back into an HttpResult. request, send_json and send_raw all go through
 * exchange, which opens a new connection per call and uses parse_http_answer to test whether
 * enough has arrived. The same parser then runs once more on the collected bytes, so bytes it
 * still finds incomplete at a close or time-out give status 0. The port helpers at the end lease
 * and probe ports for servers under test.
 */
#include "support/http_client.hpp"

#include <mutex>
#include <vector>

#include "core/http/headers.hpp"
#include "support/ports.hpp"
#include "support/raw_connection.hpp"

namespace tessaro::testing {

namespace {

// Reads until the peer closes, the answer is complete, or the time-out passes.
std::string exchange(std::uint16_t port, std::string_view bytes, bool head, std::chrono::milliseconds timeout) {
    RawConnection connection(port);
    connection.send(bytes);  // the server may answer and close before taking everything
    std::string raw;
    // Each read parses the whole buffer again from its first byte, so the parser needs no state
    // between calls; status 0 means more bytes are wanted.
    connection.receive_until(raw, timeout, [head](std::string_view received) {
        return parse_http_answer(received, head).status != 0;
    });
    return raw;
}

}  // namespace

std::string HttpResult::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (http::iequals(k, name)) return v;
    return "";
}

// Tells an absent header from one sent with an empty value; header() returns "" for both.
bool HttpResult::has_header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (http::iequals(k, name)) return true;
    return false;
}

// With exceptions turned off, a body that is not JSON gives a discarded value, to be tested with
// is_discarded().
nlohmann::json HttpResult::json() const { return nlohmann::json::parse(body, nullptr, false); }

HttpResult parse_http_answer(std::string_view raw, bool head_request) {
    HttpResult r;
    for (;;) {
        auto end = raw.find("\r\n\r\n");
        if (end == std::string_view::npos) return {};
        std::string_view head = raw.substr(0, end);
        std::string_view rest = raw.substr(end + 4);
        auto line_end = head.find("\r\n");
        std::string_view status_line = head.substr(0, line_end);
        // Twelve characters reach just past the code: in "HTTP/1.1 200 OK" it stands at offsets 9
        // to 11.
        if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12) return {};
        int status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
        HeaderList headers;
        std::string_view fields = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!fields.empty()) {
            auto e = fields.find("\r\n");
            std::string_view line = fields.substr(0, e);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
            if (e == std::string_view::npos) break;
            fields.remove_prefix(e + 2);
        }
        if (status == 100) {  // interim answer: the real one follows
            raw = rest;
            continue;
        }
        r.status = status;
        r.headers = std::move(headers);
        if (head_request || status == 204 || status == 304) return r;
        std::string length = r.header("content-length");
        if (!length.empty()) {
            std::size_t n = std::stoul(length);
            // An empty result, not r, whose status is already set: a non-zero status would make
            // exchange stop reading. With Content-Length: 5 and "hel" received the status is 0;
            // once "hello" is there the answer is complete.
            if (rest.size() < n) return {};
            r.body = std::string(rest.substr(0, n));
            return r;
        }
        if (http::iequals(r.header("transfer-encoding"), "chunked")) {
            std::string body;
            for (;;) {
                auto e = rest.find("\r\n");
                if (e == std::string_view::npos) return {};
                // Sizes are hexadecimal, so "1a" announces 26 bytes; stoul stops at the first
                // character that is no digit, which skips a chunk extension such as ";x=1".
                std::size_t n = std::stoul(std::string(rest.substr(0, e)), nullptr, 16);
                rest.remove_prefix(e + 2);
                if (n == 0) {
                    r.body = std::move(body);
                    return r;
                }
                // The two extra bytes are the CRLF that closes the chunk's data.
                if (rest.size() < n + 2) return {};
                body.append(rest.substr(0, n));
                rest.remove_prefix(n + 2);
            }
        }
        // Delimited by the end of the connection: the caller decides when that was.
        r.body = std::string(rest);
        return r;
    }
}

HttpResult HttpClient::request(std::string_view method, std::string_view target, const HeaderList& headers,
                               std::string_view body) const {
    // A Host header of the caller's replaces the client's own.
    bool has_host = false;
    for (const auto& [k, v] : headers) has_host = has_host || http::iequals(k, "host");
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    req += "Connection: close\r\n";
    // A length or transfer encoding among the caller's headers suppresses the computed
    // Content-Length, so a test can send framing of its own.
    bool has_length = false;
    for (const auto& [k, v] : headers) {
        req += k + ": " + v + "\r\n";
        if (http::iequals(k, "content-length") || http::iequals(k, "transfer-encoding")) has_length = true;
    }
    // POST, PUT and PATCH announce even an empty body, as Content-Length: 0; a GET without a body
    // sends no length.
    if (!has_length && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH"))
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req.append(body);
    std::string raw = exchange(port_, req, method == "HEAD", std::chrono::seconds(60));
    HttpResult r = parse_http_answer(raw, method == "HEAD");
    return r;
}

HttpResult HttpClient::send_json(std::string_view method, std::string_view target, const nlohmann::json& body,
                                 HeaderList headers) const {
    headers.emplace_back("Content-Type", "application/json");
    return request(method, target, headers, body.dump());
}

HttpResult HttpClient::send_raw(std::string_view bytes, std::chrono::milliseconds timeout) const {
    std::string raw = exchange(port_, bytes, false, timeout);
    return parse_http_answer(raw, false);
}

std::uint16_t free_port() {
    // Held until the process ends, so that the caller may bind it at any later moment.
    static std::mutex mutex;
    static std::vector<PortLease> held;
    PortLease lease = PortLease::take();
    // Read before the move below, which resets the lease's port to 0.
    std::uint16_t port = lease.port();
    std::lock_guard lock(mutex);
    held.push_back(std::move(lease));
    return port;
}

bool port_accepts(std::uint16_t port) { return RawConnection(port).connected(); }

}  // namespace tessaro::testing
