#pragma once
// A fake outside service for tests: an HTTP (or HTTPS, with a certificate made at start) server on
// 127.0.0.1 and a port of its own, answering what the test scripted for each method and path, and
// recording every request it receives. Its plain form is also a small forward proxy (CONNECT tunnels
// and absolute-form requests) that reaches only the loopback, so that proxy settings can be tested.
//
// Answers can be delayed, hang until the client gives up, close without a word, come chunked or never
// end, declare a length they do not send, or redirect. Areas grow their fake platforms on top of it with
// handlers (a function of the recorded request).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaro::testing {

namespace fake_wire {
class Stream;
class Reader;
}  // namespace fake_wire

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
    std::string method;
    std::string target;  // as sent: origin form ("/a?b"), absolute form through the proxy, or host:port
    std::string path;    // the target without its query
    std::string query;   // after "?", without it
    FakeHeaders headers;
    std::string body;
    bool tls = false;

    // The first value of a header (compared without letter case), or "".
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    nlohmann::json json() const;  // the body as JSON (discarded value when not JSON)
};

struct FakeAnswer {
    enum class Kind {
        Whole,    // the head and the body, with Content-Length
        Chunked,  // the body in chunks
        Endless,  // chunks that never end, until the client goes away
        Hang,     // reads the request and never answers, until the client goes away
        Close,    // reads the request and closes without a byte
        Raw,      // writes the body as it is, head and all, and closes (another protocol, garbage)
    };

    int status = 200;
    FakeHeaders headers;
    std::string body;
    Kind kind = Kind::Whole;
    std::chrono::milliseconds delay{0};       // before the head
    std::chrono::milliseconds body_delay{0};  // between the head and the body
    // Content-Length to declare instead of the body's size; when it is larger the server closes after
    // the bytes it has.
    std::optional<std::size_t> declared_length;
    bool close_after = false;  // end the connection after this answer

    static FakeAnswer text(int status, std::string body,
                           std::string content_type = "text/plain; charset=utf-8");
    static FakeAnswer json(int status, const nlohmann::json& body);
    static FakeAnswer bytes(int status, std::string body, std::string content_type);
    static FakeAnswer redirect(int status, std::string location);
    static FakeAnswer hang();
    static FakeAnswer close();
    static FakeAnswer endless();
    static FakeAnswer raw(std::string bytes);

    FakeAnswer& with_header(std::string name, std::string value);
    FakeAnswer& after(std::chrono::milliseconds d);
};

using FakeHandler = std::function<FakeAnswer(const FakeRequest&)>;

class FakeServer {
  public:
    struct Options {
        bool tls = false;
    };

    FakeServer();
    explicit FakeServer(Options options);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Scripts the answer to one method and path (query not compared); a later script replaces it.
    void on(std::string method, std::string path, FakeAnswer answer);
    void on(std::string method, std::string path, FakeHandler handler);
    // The answer to anything not scripted (404 by default). Requests through the proxy are not
    // scripted: they are forwarded.
    void otherwise(FakeHandler handler);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://...".
    std::string base_url() const;
    std::string url(std::string_view target) const { return base_url() + std::string(target); }
    // The certificate of the HTTPS form, in PEM.
    const std::string& certificate_pem() const { return certificate_pem_; }

    std::vector<FakeRequest> requests() const;
    // The recorded requests of one method and path.
    std::vector<FakeRequest> requests_to(std::string_view method, std::string_view path) const;
    // Waits until at least `n` requests are recorded; false when the time-out passes first.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    void clear_requests();
    // Connections accepted so far (a client that reuses its connection opens fewer).
    std::size_t connections_accepted() const;

    // Ends every connection and the listener; called by the destructor.
    void stop();

  private:
    struct Tls;

    void accept_loop();
    void serve(int fd);
    // Writes one answer; false when the connection ends after it.
    bool answer(fake_wire::Stream& stream, const FakeRequest& request, const FakeAnswer& a, bool keep_alive);
    // Tunnels a CONNECT, or forwards an absolute-form request, to a loopback address.
    void act_as_proxy(fake_wire::Stream& stream, fake_wire::Reader& reader, const FakeRequest& request);
    void register_fd(int fd);
    void close_fd(int fd);
    FakeAnswer answer_for(const FakeRequest& request);
    void record(FakeRequest request);
    // Waits the duration unless the server stops first; false when it stopped.
    bool wait_unless_stopped(std::chrono::milliseconds d);
    bool stopped() const;

    Options options_;
    std::unique_ptr<Tls> tls_;
    std::string certificate_pem_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, FakeHandler> scripts_;
    FakeHandler fallback_;
    std::vector<FakeRequest> requests_;
    std::size_t accepted_ = 0;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
};

}  // namespace tessaro::testing
