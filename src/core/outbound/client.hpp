#pragma once
// Outbound HTTP: the one client through which the server calls outside services (platforms, terminals,
// the speech engine, the language model, webhook subscribers, avatar addresses). A request carries its
// own limits: connect and whole-request time-outs, the redirects it follows, the proxy it goes through,
// whether the peer's certificate is checked, and the largest answer body it takes, enforced while the
// body arrives. Outside answers and failures are values; only http and https addresses are sent.
//
// Each request writes one line on standard error with its method, its address without credentials or
// query, and its status or failure; headers, bodies and passwords never appear in it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::outbound {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

enum class ProxyMode {
    Environment,  // HTTPS_PROXY / HTTP_PROXY (or ALL_PROXY) by the address's scheme, with NO_PROXY
    None,         // always direct, whatever the environment says
    Explicit,     // the proxy named in the request
};

struct ProxySetting {
    ProxyMode mode = ProxyMode::Environment;
    std::string url;       // Explicit: the proxy address, e.g. "http://127.0.0.1:3128"
    std::string no_proxy;  // Explicit: hosts reached directly, in NO_PROXY's form
};

struct BasicAuth {
    std::string user;
    std::string password;
};

inline constexpr std::size_t kDefaultMaxBodyBytes = 8 * 1024 * 1024;

struct Request {
    std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH, DELETE
    std::string url;             // absolute http or https address, query included
    HeaderList headers;
    std::string body;
    std::optional<BasicAuth> basic_auth;

    std::chrono::milliseconds connect_timeout{12'000};
    std::chrono::milliseconds total_timeout{25'000};  // the whole exchange, redirects and body included
    // Redirects followed before the answer counts; 0 answers a redirect as it is. More hops than this
    // fail with TooManyRedirects. Credentials are not carried to another host.
    std::uint32_t max_redirects = 0;
    ProxySetting proxy;
    // Off only where the peer is known to present a certificate of its own making (terminals).
    bool verify_tls = true;
    // A declared length above this refuses the body before it is read; a body that grows past it
    // (chunked or endless) is cut off. Either fails with TooLarge.
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    // Whether a body is read for a status outside 200..299; when not, such an answer ends at its head.
    bool read_body_of_failures = true;
    // The tag that begins the request's log line ("[tessaro]", "[platform_sync]", ...).
    std::string log_tag = "[tessaro]";
};

// The head of the final answer (after any redirects followed).
struct ResponseHead {
    int status = 0;
    HeaderList headers;  // names as sent, in order
    Clock::time_point received_at;

    // The first value of a header, compared without letter case; none when absent.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
    ResponseHead head;
    std::string body;

    int status() const { return head.status; }
    bool is_success() const { return head.status >= 200 && head.status <= 299; }
};

enum class ErrorKind {
    InvalidUrl,        // not an absolute http or https address
    Resolve,           // the host name does not resolve
    Refused,           // no connection could be made
    Timeout,           // a time limit passed (connecting, waiting for the answer or its body)
    Tls,               // the TLS handshake failed or the certificate was refused
    Proxy,             // the proxy could not be reached or refused the request
    TooManyRedirects,  // more hops than the request allows
    TooLarge,          // the body is (or declares itself) longer than the request allows
    Connection,        // the peer closed or reset the connection, or answered something that is not HTTP
    Setup,             // the client itself could not prepare the request
};

std::string_view error_kind_name(ErrorKind kind);

struct Error {
    ErrorKind kind;
    std::string message;  // the transport's own words, without credentials
    // The head of the final answer when the failure came after it (a body that timed out, was cut off
    // or broke off), so that a caller that needs only the status still has it.
    std::optional<ResponseHead> head;
};

using Result = std::expected<Response, Error>;

class Client {
  public:
    virtual ~Client() = default;
    // Sends the request and waits for its answer; safe to call from many threads at once.
    virtual Result send(const Request& request) = 0;
};

// The process's one client, built on first use; connections to the same peer are kept and reused.
Client& shared_client();

// The address as a log line shows it: scheme, host, port and path, without user information, query
// or fragment.
std::string loggable_url(std::string_view url);

}  // namespace tessaro::outbound
