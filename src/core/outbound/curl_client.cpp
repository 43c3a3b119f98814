/*
 * Sends outbound requests through libcurl, blocking the calling thread until the answer is whole
 * or has failed. A request is checked first, then gets a handle from the idle list or a new one;
 * callbacks gather the answer into a Transfer, and its flags together with libcurl's result code
 * decide between a Response and an Error. The handle is then reset and put back, so that a later
 * request to the same peer can reuse its connection. One mutex guards the idle list, while DNS
 * entries and TLS sessions are shared between handles under locks of their own.
 */
#include "core/outbound/curl_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "core/outbound/proxy.hpp"

namespace tessaro::outbound {

namespace {

// Idle handles kept for reuse, and the open connections each one keeps.
constexpr std::size_t kMaxIdleHandles = 32;
constexpr long kConnectionsPerHandle = 16;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Line ends are trimmed too, so the bare "\r\n" that closes a head becomes empty, which
// on_header_line looks for.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The parts of an address that the client checks and logs.
struct UrlParts {
    std::string scheme, host, port, path;
};

std::optional<UrlParts> parse_url(std::string_view url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart which) {
            char* v = nullptr;
            std::string s;
            if (curl_url_get(u, which, &v, 0) == CURLUE_OK && v) s = v;
            // libcurl allocates each part it returns, so it is copied and then freed here; freeing
            // null is allowed.
            curl_free(v);
            return s;
        };
        out = UrlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT),
                       part(CURLUPART_PATH)};
    }
    curl_url_cleanup(u);
    return out;
}

// 304 answers a conditional request and names no other place to go, so it counts as a final
// answer.
bool is_redirect(long status) {
    return status >= 300 && status <= 399 && status != 304;
}

// What one transfer gathers from libcurl's callbacks.
struct Transfer {
    // Held by reference: the request must live until the transfer ends.
    const Request& request;
    CURL* handle;
    bool head_method;
    ResponseHead current;                    // the head being read
    std::optional<ResponseHead> final_head;  // the head of the answer that counts
    std::string body;
    bool too_large = false;
    bool ended_at_head = false;  // a failure status whose body is not wanted
    bool in_body = false;        // the final head is complete; later lines are trailers
    bool redirected = false;     // a redirect is being followed
};

std::optional<std::uint64_t> declared_length(const ResponseHead& head) {
    if (head.header("transfer-encoding")) return std::nullopt;  // chunked: the length is not declared
    auto v = head.header("content-length");
    if (!v || v->empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *v) {
        // The bound leaves room for one more digit: with n at most (UINT64_MAX - 9) / 10, n * 10 +
        // 9 still fits. A value that is not a plain number counts as undeclared, and the body is
        // then limited only as it arrives.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// Called at the blank line that ends a head; false stops the transfer.
bool on_head_complete(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
    t.current.status = static_cast<int>(code);
    t.current.received_at = Clock::now();
    bool interim = code < 200;
    // A redirect without a Location leads nowhere, so it is treated as the final answer. With
    // max_redirects at 0 every redirect is.
    bool followed = t.request.max_redirects > 0 && is_redirect(code) && t.current.header("location");
    // Stays set once a redirect was followed, because classify needs it for failures at any later
    // hop.
    t.redirected = t.redirected || followed;
    if (interim || followed) return true;
    t.final_head = t.current;
    t.in_body = true;
    // The Content-Length of an answer to HEAD describes a body that will not come, so it must not
    // be held against the limit.
    if (t.head_method) return true;
    if (!t.request.read_body_of_failures && (code < 200 || code > 299)) {
        t.ended_at_head = true;
        return false;
    }
    // Stops before any of the body is read: with a limit of 8388608 bytes, a declared 8388609 ends
    // here and 8388608 goes on. Without a usable declaration, on_body_bytes enforces the limit.
    auto length = declared_length(t.current);
    if (length && *length > t.request.max_body_bytes) {
        t.too_large = true;
        return false;
    }
    return true;
}

// libcurl calls this once for each header line. Returning anything but the full count makes it
// stop the transfer with CURLE_WRITE_ERROR, which is how a false from on_head_complete ends it.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t total = size * count;
    std::string_view line(data, total);
    if (t.in_body) return total;  // trailers of a chunked body are not part of the head
    if (line.starts_with("HTTP/")) {
        // One transfer may bring several heads, from interim answers and followed redirects. Each
        // status line starts afresh, so that headers of an earlier head do not leak into the final
        // one.
        t.current = {};
        return total;
    }
    std::string_view content = trim_blanks(line);
    if (content.empty()) return on_head_complete(t) ? total : 0;
    if ((line.front() == ' ' || line.front() == '\t') && !t.current.headers.empty()) {
        // A folded line continues the value before it.
        t.current.headers.back().second += ' ';
        t.current.headers.back().second += content;
        return total;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return total;
    t.current.headers.emplace_back(std::string(content.substr(0, colon)),
                                   std::string(trim_blanks(content.substr(colon + 1))));
    return total;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t total = size * count;
    // The body never grows past the limit, so the subtraction cannot wrap, whereas adding the two
    // sizes could. With a limit of 10 and 8 bytes held, 2 more fit and 3 stop the transfer.
    if (total > t.request.max_body_bytes - t.body.size()) {
        t.too_large = true;
        return 0;
    }
    t.body.append(data, total);
    return total;
}

bool is_tls_failure(CURLcode c) {
    switch (c) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

// Turns libcurl's result into the kind a caller sees. The proxy's own answer to CONNECT comes
// first, since a refused tunnel can surface under a general code: 407 gives Proxy, while 200 means
// the tunnel stood and the code decides. A connect_code of 0 means no CONNECT was answered, as
// with plain http through a proxy.
ErrorKind classify(CURLcode c, bool via_proxy, long connect_code, bool redirected) {
    if (via_proxy && connect_code != 0 && (connect_code < 200 || connect_code > 299)) return ErrorKind::Proxy;
    switch (c) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The address was checked before sending: this is a redirect to another scheme, or an
            // answer that is not HTTP.
            return redirected ? ErrorKind::InvalidUrl : ErrorKind::Connection;
        case CURLE_URL_MALFORMAT:
            return ErrorKind::InvalidUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
            return ErrorKind::Resolve;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            return ErrorKind::Proxy;
        case CURLE_COULDNT_CONNECT:
            // Through a proxy the only connection the client makes is the one to the proxy.
            return via_proxy ? ErrorKind::Proxy : ErrorKind::Refused;
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        case CURLE_TOO_MANY_REDIRECTS:
            return ErrorKind::TooManyRedirects;
        case CURLE_FILESIZE_EXCEEDED:
            return ErrorKind::TooLarge;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return ErrorKind::Setup;
        default:
            return is_tls_failure(c) ? ErrorKind::Tls : ErrorKind::Connection;
    }
}

// The comparison is exact, so "get" is refused.
bool is_known_method(std::string_view m) {
    for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"})
        if (m == known) return true;
    return false;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 'a' (0x61). The
    // neighbours stay outside the range, '@' becoming '`' and '[' becoming '{'.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header the caller sets must not be able to end its line and start another.
bool is_safe_header(const std::pair<std::string, std::string>& h) {
    if (h.first.empty()) return false;
    for (unsigned char c : h.first)
        if (!is_token_char(c)) return false;
    for (unsigned char c : h.second)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (equals_ignoring_case(n, name)) return true;
    return false;
}

Error setup_error(std::string message) {
    return Error{ErrorKind::Setup, std::move(message), std::nullopt};
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends a copy of the line. When that fails, the list is unchanged and still owned by the Slist,
// so the caller can simply give up.
bool append(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    // libcurl returns the head of the list, which is the pointer already held unless the list was
    // empty. Without the release before it, reset would free the very list it is given.
    list.reset(next);
    return true;
}

class CurlClient final : public Client {
  public:
    CurlClient() {
        // libcurl's global set-up must come before any handle is made, and once is enough for the
        // process however many clients are built.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        share_ = curl_share_init();
        if (share_) {
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock_share);
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock_share);
            // The lock callbacks get this object's address back, so the client must stay where it
            // was built while handles use the share.
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
            // Open connections are not shared: libcurl does not support that between threads.
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }

    ~CurlClient() override {
        // Handles go before the share, because libcurl refuses to free a share that is still in
        // use. A handle lent to a running send is not in the list, so every send must have
        // returned before the client is destroyed.
        for (auto& h : idle_) curl_easy_cleanup(h.handle);
        if (share_) curl_share_cleanup(share_);
    }

    // Requests turned down before anything was sent are logged as well, since perform returns its
    // refusals as values.
    Result send(const Request& request) override {
        Clock::time_point start = Clock::now();
        Result r = perform(request);
        write_log_line(request, r, start);
        return r;
    }

  private:
    struct IdleHandle {
        CURL* handle;
        std::string peer;  // the peer it last talked to, whose connection it may still hold
    };

    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // Each kind of shared data has its own mutex. The kind of access is not looked at, so
        // readers exclude each other too.
        static_cast<CurlClient*>(user)->share_locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlClient*>(user)->share_locks_[static_cast<std::size_t>(data)].unlock();
    }

    // Prefers the most recently used handle whose last peer was the same, as its connection is the
    // likeliest to be open still. Failing that, it takes the newest handle of another peer, on
    // which libcurl opens a connection if none fits. Null only when a new handle cannot be made.
    // The caller owns the handle until it calls release.
    CURL* acquire(const std::string& peer) {
        {
            std::lock_guard lock(idle_mutex_);
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->peer != peer) continue;
                CURL* h = it->handle;
                // A reverse iterator's base lies one element further on. In [A, B, C] with the
                // match at B, it.base() is C and std::next(it).base() is B, the one to erase.
                idle_.erase(std::next(it).base());
                return h;
            }
            if (!idle_.empty()) {
                CURL* h = idle_.back().handle;
                idle_.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }

    void release(CURL* h, std::string peer) {
        // The reset also drops the pointers to the last request's error buffer, Transfer and body,
        // which do not outlive perform.
        curl_easy_reset(h);  // options only: the handle keeps its open connections
        CURL* dropped = nullptr;
        {
            std::lock_guard lock(idle_mutex_);
            idle_.push_back({h, std::move(peer)});
            if (idle_.size() > kMaxIdleHandles) {
                // The front is the handle put back longest ago. It is only taken off the list here
                // and is cleaned up after the lock is gone, because closing its connections may
                // take time.
                dropped = idle_.front().handle;
                idle_.erase(idle_.begin());
            }
        }
        if (dropped) curl_easy_cleanup(dropped);
    }

    // Everything that can be refused is checked before a handle is taken. From acquire on, each
    // way out must pass through release, or the handle and its connections are lost.
    Result perform(const Request& request) {
        auto url = parse_url(request.url);
        if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
            return std::unexpected(
                Error{ErrorKind::InvalidUrl, "not an absolute http or https address", std::nullopt});
        if (!is_known_method(request.method)) return std::unexpected(setup_error("unsupported method"));
        for (const auto& h : request.headers)
            if (!is_safe_header(h))
                return std::unexpected(setup_error("a header name or value is malformed"));

        ProxyChoice proxy = choose_proxy(request.proxy, url->scheme);
        std::string peer = url->scheme + "://" + url->host + ":" + url->port + " via " + proxy.proxy;
        CURL* h = acquire(peer);
        if (!h) return std::unexpected(setup_error("the HTTP client could not be started"));

        Slist headers;
        bool ok = true;
        for (const auto& [name, value] : request.headers) ok = ok && append(headers, name + ": " + value);
        // A name with a colon and nothing after it tells libcurl to leave out the header it would
        // add by itself.
        ok = ok && append(headers, "Expect:");  // the whole body goes at once, without waiting for 100
        // POST, PUT and PATCH count as sending a body even when it is empty, so that a length of 0
        // is declared.
        const bool sends_body = request.method == "POST" || request.method == "PUT" ||
                                request.method == "PATCH" || !request.body.empty();
        // libcurl would label a body as a form; a body goes with the type its caller gave, or none.
        if (sends_body && !has_header(request.headers, "content-type"))
            ok = ok && append(headers, "Content-Type:");
        if (!ok) {
            release(h, peer);
            return std::unexpected(setup_error("out of memory"));
        }

        // libcurl keeps plain pointers to the Transfer, the error buffer and the header list, so
        // all three must stay in place until the transfer is over.
        Transfer t{.request = request, .handle = h, .head_method = request.method == "HEAD"};
        char error_text[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Without this, libcurl may use signals for time-outs, which does not work with several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_);
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kConnectionsPerHandle);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        // To libcurl, 0 means no limit on the whole transfer; a connect time of 0 means its own
        // default.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
        if (request.max_redirects > 0) {
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
        }
        // Set even when empty: an empty proxy (or exception list) also stops libcurl from reading the
        // environment on its own.
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
        // 2 makes libcurl compare the certificate's name with the host. This is separate from the
        // check of the chain above, so both are switched together.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
        if (request.basic_auth) {
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_USERNAME, request.basic_auth->user.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
        }
        // HEAD comes first, so a body given with it is not sent. In the branches below,
        // CUSTOMREQUEST replaces only the method's word: setting POSTFIELDS makes the request a
        // POST, which PUT, PATCH, DELETE or a GET with a body then rename.
        if (request.method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (sends_body) {
            if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            // libcurl does not copy these bytes; they stay in the caller's request. The size is
            // given explicitly because a body may hold zero bytes, at which libcurl would
            // otherwise stop counting.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        } else if (request.method != "GET") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_bytes);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

        CURLcode code = curl_easy_perform(h);
        long connect_code = 0;
        // Has to be read before release, after which another thread may be using the handle.
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
        std::string message = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
        release(h, peer);

        // Stopping on purpose at the head of an unwanted failure body reaches us as
        // CURLE_WRITE_ERROR, yet the caller gets it as an ordinary answer with an empty body.
        if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.ended_at_head && t.final_head)) {
            if (!t.final_head)
                return std::unexpected(Error{ErrorKind::Connection, "no answer head", std::nullopt});
            return Response{std::move(*t.final_head), t.ended_at_head ? std::string() : std::move(t.body)};
        }
        // Must come before classify: a callback that stops the transfer yields CURLE_WRITE_ERROR,
        // which classify would report as Connection.
        if (t.too_large) {
            return std::unexpected(
                Error{ErrorKind::TooLarge,
                      "the answer body is longer than " + std::to_string(request.max_body_bytes) + " bytes",
                      std::move(t.final_head)});
        }
        // The final head goes along if it had arrived, so a body that timed out still gives its
        // caller the status.
        return std::unexpected(Error{classify(code, !proxy.proxy.empty(), connect_code, t.redirected),
                                     std::move(message), std::move(t.final_head)});
    }

    static void write_log_line(const Request& request, const Result& r, Clock::time_point start) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::string line = request.log_tag + " outbound " + request.method + " " + loggable_url(request.url);
        if (r) {
            line += " status=" + std::to_string(r->status()) + " bytes=" + std::to_string(r->body.size());
        } else {
            // A failure after the head shows both, as in "status=200 error=timeout".
            if (r.error().head) line += " status=" + std::to_string(r.error().head->status);
            line += " error=";
            line += error_kind_name(r.error().kind);
        }
        line += " ms=" + std::to_string(ms) + "\n";
        // The line is built whole and written in one call, so that lines from several threads do
        // not mix.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    CURLSH* share_ = nullptr;
    // Indexed by curl_lock_data, whose last enumerator gives the size.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    std::mutex idle_mutex_;
    // Guarded by idle_mutex_ and ordered by when each handle was put back, the latest at the end.
    std::vector<IdleHandle> idle_;
};

}  // namespace

std::string loggable_url(std::string_view url) {
    auto parts = parse_url(url);
    if (!parts) return "(not an address)";
    std::string out = parts->scheme + "://" + parts->host;
    if (!parts->port.empty()) out += ":" + parts->port;
    out += parts->path.empty() ? "/" : parts->path;
    return out;
}

std::unique_ptr<Client> make_curl_client() {
    return std::make_unique<CurlClient>();
}

// The static is built by the first call, and C++ makes other threads that call meanwhile wait for
// it.
Client& shared_client() {
    // Never destroyed: background tasks may still send while the process ends.
    static Client* client = make_curl_client().release();
    return *client;
}

}  // namespace tessaro::outbound
