#pragma once
// One accepted connection of the server and the registry that all connections share. Internal to
// the server: nothing outside core/http includes this.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/http/server.hpp"
#include "core/http/wire.hpp"

namespace tessaro::http {

class Connection;

// The open connections and the admission rule at the connection limit.
class ConnectionRegistry {
public:
    explicit ConnectionRegistry(std::size_t max_connections) : max_(max_connections) {}

    // Registers a new connection. At the limit, marks the connection that has waited longest for a
    // request head for closing and hands it back in `evict`; when every connection is busy, refuses
    // (returns false). Refuses everything once stopping.
    bool admit(const std::shared_ptr<Connection>& c, std::shared_ptr<Connection>& evict);
    void remove(const std::shared_ptr<Connection>& c);
    // The marked connection turned busy before it could be closed.
    void keep(Connection& c);

    // Stops admitting and returns the connections open now.
    std::vector<std::shared_ptr<Connection>> begin_stop();
    void wait_drained();

    std::size_t size() const;
    std::size_t max() const { return max_; }

private:
    const std::size_t max_;
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::unordered_set<std::shared_ptr<Connection>> open_;
    std::size_t evictions_pending_ = 0;
    bool stopping_ = false;
};

// The request-body bytes that all connections hold, against a ceiling. A connection takes what its
// body has grown to as it reads, and gives it all back once the request is answered.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t ceiling) : ceiling_(ceiling) {}

    // Takes `bytes` more; false (taking nothing) when they would go past the ceiling.
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes);
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

private:
    const std::size_t ceiling_;
    std::atomic<std::size_t> held_{0};
};

struct ServerShared {
    std::shared_ptr<const Application> app;
    ServerOptions options;
    // Before the registry, so that it outlives the connections that the registry lets go last.
    BodyBudget body_budget;
    ConnectionRegistry registry;
    std::atomic<bool> draining{false};
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::ip::tcp::socket socket, ServerShared& server);

    void start();
    // Called from other threads. On shutdown: a connection that waits for its next request is shut
    // down at the socket, which ends its pending read; one in the middle of a request closes after
    // its answer.
    void stop_if_idle();
    // The same for a connection chosen to make room at the connection limit; one that has turned
    // busy meanwhile is kept.
    void evict();

    // When the connection began waiting for a request head (steady-clock ticks), 0 while busy.
    std::int64_t waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }

private:
    friend class ConnectionRegistry;

    boost::asio::ip::tcp::socket socket_;
    // The deadline of what the connection waits for (a head, more of a body, the client taking more
    // of an answer). It acts only through the descriptor, under the lock below, so that it never
    // touches the socket object while the connection's own handler does on another thread.
    boost::asio::steady_timer deadline_;
    ServerShared& server_;
    PeerAddress peer_;
    boost::beast::flat_buffer buffer_;
    std::optional<wire::RequestParser> parser_;
    Request request_;
    bool keep_alive_ = false;
    bool closed_ = false;
    std::atomic<std::int64_t> waiting_since_{0};
    bool marked_for_eviction_ = false;  // guarded by the registry's mutex

    // Other threads reach the connection only through its descriptor, under this lock: shutdown
    // and eviction only while it waits for a request, the deadline only while its generation is
    // current. The connection's own handlers take the lock when it turns busy, when they set a new
    // deadline and when they close the descriptor, so a shut-down connection never starts a request,
    // a stale deadline never fires, and a closed descriptor (whose number the system may reuse) is
    // never shut down.
    std::mutex descriptor_mutex_;
    int native_handle_ = -1;
    bool descriptor_open_ = true;
    bool shut_down_ = false;
    std::uint64_t deadline_generation_ = 0;

    // Body reading: when it began and how much has come, for the minimum rate; when it must be whole;
    // what of the body budget it holds.
    std::chrono::steady_clock::time_point body_started_;
    std::chrono::steady_clock::time_point body_due_;
    std::size_t body_received_ = 0;
    std::size_t body_held_ = 0;

    // Answer state of the current request.
    std::optional<boost::beast::http::response<boost::beast::http::string_body>> string_res_;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>> string_sr_;
    std::optional<boost::beast::http::response<boost::beast::http::empty_body>> empty_res_;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>> empty_sr_;
    std::optional<boost::beast::http::response<boost::beast::http::buffer_body>> stream_res_;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::buffer_body>> stream_sr_;
    std::shared_ptr<BodySource> source_;
    std::vector<char> chunk_;
    std::vector<char> linger_;
    std::size_t lingered_ = 0;

    // Sets the deadline of the next wait; what waits past it is shut down at the descriptor, which
    // ends the pending operation with an error.
    void arm(std::chrono::steady_clock::time_point when);
    void arm_after(std::chrono::milliseconds d) { arm(std::chrono::steady_clock::now() + d); }
    void on_deadline(std::uint64_t generation);
    // No deadline: the handler or the body source is at work.
    void disarm();
    void mark_waiting();
    // Marks the connection busy with a request; false when another thread has shut it down.
    bool begin_request();
    bool shut_down_if_waiting();
    void watch_client(const std::shared_ptr<ClientPresence>& presence);
    void read_header();
    void on_header(boost::beast::error_code ec);
    // Sends "100 Continue" when the client waits for it, then reads the body.
    void start_body();
    void begin_body_clock();
    void read_body();
    void on_body(boost::beast::error_code ec, std::size_t n);
    // Takes from the body budget what the body has grown to; false when the budget is spent.
    bool hold_body();
    void release_body();
    void handle();
    template <class Message>
    void fill_header(Message& m, Response& res);
    void write(Response res);
    template <class Serializer>
    void write_until_done(Serializer& sr);
    void write_stream(Response res);
    void write_next_chunk();
    void after_write(boost::beast::error_code ec);
    void linger_close();
    void linger_read();
    void refuse(unsigned status);
    void close();
};

}  // namespace tessaro::http
