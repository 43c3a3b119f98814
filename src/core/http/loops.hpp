#pragma once
// The server's event loops and the threads that run them. Internal to the server.
//
// Each loop (an io_context) is run by one thread at a time, so that the common path has no wake-ups
// between threads. A request that keeps its thread longer than half a millisecond (waiting for the
// database, an outside service or a file, or simply working) has its loop handed by a watcher to a
// spare thread, which runs it until the request is answered and one of the two goes back to the
// spares; a shorter request holds its loop's other connections up for no longer than it takes. The
// threads are one crew for all loops: as many requests may take long at once as there are threads
// beyond one per loop, whichever loops they are on.

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace tessaro::http {

class EventLoops {
public:
    EventLoops(std::size_t loops, std::size_t threads);
    ~EventLoops();
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    std::size_t size() const { return loops_.size(); }
    boost::asio::io_context& loop(std::size_t i);

    // Starts the threads; each loop is given one of them.
    void start();
    // Stops every loop and the crew; returns once every thread has ended.
    void stop_and_join();

    struct Loop;
    struct Runner;
    struct Crew;

private:
    std::vector<std::unique_ptr<Loop>> loops_;
    std::unique_ptr<Crew> crew_;
    std::size_t threads_;
};

// Marks the calling thread as busy with a request (its handler, the head-only layers, a streamed
// body) from construction to destruction; a request that takes long meanwhile has its loop handed
// over.
class RequestSection {
public:
    RequestSection();
    ~RequestSection();
    RequestSection(const RequestSection&) = delete;
    RequestSection& operator=(const RequestSection&) = delete;

private:
    EventLoops::Runner* runner_ = nullptr;
};

}  // namespace tessaro::http
