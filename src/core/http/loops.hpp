#pragma once
// The server's event loops and the threads that run them. Internal to the server.
//
// Each loop (an io_context) is run by one thread at a time while its requests keep to the processor,
// so that the common path has no wake-ups between threads. A request that waits (for the database,
// say; see waiting.hpp) hands its loop to a spare thread, which runs it until the request is answered
// and one of the two goes back to the spares. The threads are one crew for all loops: as many
// requests may wait at once as there are threads beyond one per loop, whichever loops they are on.
// A request that waits without saying so is noticed by a watcher after a few milliseconds, and its
// loop handed over all the same.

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
// body) from construction to destruction; a request that waits meanwhile hands its loop over.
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
