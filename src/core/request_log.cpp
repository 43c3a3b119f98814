/*
 * Wraps the rest of the request handling: it fixes the id and the loggable fields, runs the next
 * service under an AbortGuard, and then counts, logs and labels the answer. The guard is shared
 * with the client-gone callback, and its atomic state lets exactly one of "abandoned" and
 * "finished" win, so a request is either reported as aborted or counted, not both. The counters
 * are process-wide atomics. Error-log rows are handed to a detached thread, so the answer does not
 * wait for them.
 */
#include "core/request_log.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "core/auth/session_token.hpp"
#include "core/encoding.hpp"
#include "core/error_log.hpp"
#include "core/text.hpp"

namespace tessaro {

namespace {

using Clock = std::chrono::steady_clock;

RequestCounters counters;

// Paths whose own answers would flood the error log or whose requests are the log's own tools.
constexpr std::string_view kUnloggedPrefixes[] = {"/api/audit/diagnostics", "/api/health", "/api/ops/data/backups",
                                                   "/api/audit/governance/archive"};

// The line goes out in one call with its newline included, so lines of concurrent requests are not
// mixed within the process.
void write_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Uses the steady clock, so a change of the system time cannot distort a duration.
std::uint64_t elapsed_ms(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Watches one request until its answer: if the client leaves first, the ABORTED line is written at
// that moment and the answer, when it comes, is neither counted nor logged.
class AbortGuard {
public:
    AbortGuard(std::string id, std::string method, std::string path)
        : id_(std::move(id)), method_(std::move(method)), path_(std::move(path)) {}

    // start_ is not atomic, so this must be called before the guard is shared with the callback
    // that reads it.
    void start() { start_ = Clock::now(); }
    Clock::time_point started() const { return start_; }

    void abandon() {
        int armed = kArmed;
        // Only the change from armed succeeds, so the line is written at most once, and not at all
        // after finish.
        if (!state_.compare_exchange_strong(armed, kAbandoned)) return;
        write_line("[tessaro] req=" + id_ + " " + method_ + " " + path_ + " ABORTED ms=" +
                   std::to_string(elapsed_ms(start_)) + "\n");
    }
    // False when the request was abandoned already.
    bool finish() {
        int armed = kArmed;
        return state_.compare_exchange_strong(armed, kDone);
    }

private:
    // Done and abandoned are final; no code leads back to armed.
    static constexpr int kArmed = 0, kDone = 1, kAbandoned = 2;
    std::atomic<int> state_{kArmed};
    std::string id_, method_, path_;
    Clock::time_point start_ = Clock::now();
};

// Abandons the guard when the handler leaves by an exception instead of an answer.
struct GuardScope {
    std::shared_ptr<AbortGuard> guard;
    // Also runs after a normal answer, where finish has already changed the state and abandon does
    // nothing.
    ~GuardScope() { guard->abandon(); }
};

struct RowKind {
    std::string_view kind;
    std::string_view severity;
};

// The first match wins: a slow 500 is "http_5xx", and a slow 403 is "slow_api" rather than
// "forbidden". Paths containing "/stream" are exempt from the slow rule only. The prefixes are
// compared as plain text, so "/api/health" also covers "/api/healthz".
std::optional<RowKind> row_kind(std::string_view path, std::uint16_t status, bool slow) {
    for (std::string_view prefix : kUnloggedPrefixes)
        if (path.starts_with(prefix)) return std::nullopt;
    if (status >= 500 && status <= 599) return RowKind{"http_5xx", "error"};
    if (status == 429) return RowKind{"rate_limit", "warn"};
    if (slow && path.find("/stream") == std::string_view::npos) return RowKind{"slow_api", "warn"};
    if (status == 403 && path.starts_with("/api/")) return RowKind{"forbidden", "warn"};
    return std::nullopt;
}

std::string row_message(std::string_view kind, std::uint16_t status, std::int32_t ms) {
    std::string s = std::to_string(status), m = std::to_string(ms);
    if (kind == "http_5xx") return "服务端 HTTP " + s + " 错误 (" + m + " ms)";
    if (kind == "slow_api") return "接口响应缓慢 (" + m + " ms, HTTP " + s + ")";
    if (kind == "rate_limit") return "触发频控限流 HTTP 429 (" + m + " ms)";
    // Any other kind gets the text for "forbidden", so a kind added to row_kind needs its own
    // branch here.
    return "权限校验拒绝 HTTP 403 (" + m + " ms)";
}

}  // namespace

const RequestCounters& request_counters() { return counters; }

std::optional<std::string> usable_request_id(const http::Headers& headers) {
    auto value = http::usable_header(headers, "x-request-id");
    if (!value) return std::nullopt;
    std::string_view id = text::trim(*value);
    // An id that is too long is refused rather than cut, and the caller then makes a new one.
    if (id.empty() || id.size() > 64) return std::nullopt;
    for (unsigned char c : id)
        if (c < 33 || c > 126) return std::nullopt;
    return std::string(id);
}

std::string loggable_path(std::string_view path) {
    // A leading slash yields an empty first segment, which is why the indexes start at 1:
    // "/api/invitations/abc/accept" has the token in s[3] and becomes
    // "/api/invitations/{token}/accept".
    auto s = text::split(path, '/');
    // "/api/invitations/{token}..." carries the invitation's secret token.
    if (s.size() >= 4 && s[0].empty() && s[1] == "api" && s[2] == "invitations" && !s[3].empty()) s[3] = "{token}";
    // "/apikey.php/media/{face|file}/{id}/{sha}" carries the signature of a signed media link.
    if (s.size() >= 6 && s[0].empty() && s[1] == "apikey.php" && s[2] == "media" && (s[3] == "face" || s[3] == "file") &&
        !s[5].empty())
        s[5] = "{sha}";
    // Empty segments are joined again too, so double and trailing slashes survive.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i) out += '/';
        out += s[i];
    }
    return out;
}

http::Response request_log_layer(http::Request& req, const http::Service& next) {
    std::string id = usable_request_id(req.headers).value_or(std::string());
    if (id.empty()) id = encoding::new_uuid_v4_hex();
    std::string ip = client_ip(req.headers);
    std::optional<std::string> token = auth::session_token(req.headers);
    // Taken before next runs, because the request is passed on as mutable.
    std::string method = req.method_text;
    std::string path = loggable_path(req.path);

    auto guard = std::make_shared<AbortGuard>(id, method, path);
    guard->start();
    // The callback holds its own reference to the guard, so it can fire even after this function
    // has returned; by then it has no effect.
    if (req.presence) req.presence->on_gone([guard] { guard->abandon(); });
    http::Response res;
    {
        // Must enclose both the call and finish: if next throws, the destructor writes the ABORTED
        // line while the exception travels on.
        GuardScope scope{guard};
        res = next(req);
        // The client has gone, so the answer is returned without counting, a log row or the id
        // header.
        if (!guard->finish()) return res;
    }

    std::uint64_t ms = elapsed_ms(guard->started());
    bool slow = ms >= kSlowRequestMs;
    bool server_error = res.status >= 500 && res.status <= 599;
    counters.requests_total.fetch_add(1);
    if (slow) counters.slow_requests.fetch_add(1);
    if (server_error) counters.error_5xx.fetch_add(1);

    if (slow || server_error)
        write_line("[tessaro] req=" + id + " " + method + " " + path + " status=" + std::to_string(res.status) +
                   " ms=" + std::to_string(ms) + "\n");

    // Classified by the raw path, while the row and its fingerprint use the masked one.
    if (auto kind = row_kind(req.path, res.status, slow)) {
        auto pool = error_log_pool();
        // Admission is asked for only when there is a pool, so requests without one do not use it
        // up.
        if (pool && admit_error_log_write()) {
            // The row stores a 32-bit duration; longer ones are held at the maximum, about 24.8
            // days.
            std::int32_t capped = static_cast<std::int32_t>(std::min<std::uint64_t>(ms, 2147483647));
            RequestErrorRow row{*pool,
                                std::string(kind->kind),
                                std::string(kind->severity),
                                error_fingerprint(kind->kind, method, path, res.status),
                                method,
                                path,
                                res.status,
                                capped,
                                ip,
                                id,
                                row_message(kind->kind, res.status, capped),
                                token};
            // The row is moved into the thread, which can outlive this call and must not refer to
            // its locals.
            std::thread(record_request_error, std::move(row)).detach();
        }
    }

    res.headers.set("x-request-id", id);
    return res;
}

}  // namespace tessaro
