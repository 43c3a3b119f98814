#pragma once
// Independent reads of one request run side by side, each on a pooled connection of its own that it
// gives back when done. No read holds a connection while waiting for another, so any number of
// requests doing this at once cannot deadlock the pool; they only queue for it.

#include <future>
#include <system_error>

namespace tessaro::ta {

// Starts the read on a thread of its own, or leaves it to run in the caller's at get() when no thread
// can be had.
template <class F>
auto side_by_side(F read) {
    try {
        return std::async(std::launch::async, read);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, read);
    }
}

}  // namespace tessaro::ta
