/*
 * Runs jobs on a fixed set of threads fed by one queue, which starts them in the order they were
 * submitted. The pool and its threads come into being at the first submit_blocking call.
 */
#include "core/blocking.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaro {

namespace {

class BlockingPool {
public:
    BlockingPool() {
        // hardware_concurrency may return 0 when the count is unknown.
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            std::thread([this] { work(); }).detach();
    }

    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;

    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with the mutex released, so other jobs can be queued and taken meanwhile. An
            // exception leaving the job would end the process.
            job();
        }
    }
};

// Lives for the whole process; its threads are never joined.
BlockingPool& pool() {
    static auto* p = new BlockingPool();
    return *p;
}

}  // namespace

void submit_blocking(std::function<void()> job) { pool().submit(std::move(job)); }

}  // namespace tessaro
