#include "core/http/loops.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace tessaro::http {

namespace {

using Clock = std::chrono::steady_clock;

// How long a request may keep its loop before the loop goes to another thread, and how often the
// watcher looks. Handing a loop over and back costs two thread switches, about as much as a short
// statement: most requests that wait for the database are answered sooner than this, and keep
// their loop; a request that waits longer has its loop taken over within about a millisecond.
constexpr auto kHandOverAfter = std::chrono::microseconds(500);
constexpr auto kWatchPeriod = std::chrono::microseconds(250);

}  // namespace

struct EventLoops::Loop {
    // More than one thread may run it for a while, so Asio keeps its locking and wakes a second
    // thread when handlers wait in line.
    boost::asio::io_context ioc{2};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
    std::atomic<int> wanted{1};  // one, and one more for each of its requests that waits
    std::atomic<int> active{0};  // the threads running it now
};

// One thread of the crew. Its mutex guards the request state, which the thread itself and the
// watcher change.
struct EventLoops::Runner {
    std::mutex mutex;
    Loop* loop = nullptr;  // the loop it runs, while it runs one
    Clock::time_point since;
    int depth = 0;  // request sections entered
    bool handed_over = false;
    Crew* crew = nullptr;
};

struct EventLoops::Crew {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Loop*> calls;  // loops that asked for one more thread
    bool stopping = false;
    std::vector<std::unique_ptr<Runner>> runners;
    std::vector<std::thread> threads;
    std::thread watcher;
    std::mutex watcher_mutex;
    std::condition_variable watcher_cv;

    // Asks for one more thread on the runner's loop. Caller holds the runner's mutex.
    void hand_over_locked(Runner& r) {
        if (!r.loop || r.handed_over) return;
        r.handed_over = true;
        r.loop->wanted.fetch_add(1);
        {
            std::lock_guard lock(mutex);
            calls.push_back(r.loop);
        }
        cv.notify_one();
    }

    // Leaves the loop when it has more threads than it wants, as one thread only.
    static bool may_leave(Loop& l) {
        int a = l.active.load();
        while (a > l.wanted.load())
            if (l.active.compare_exchange_weak(a, a - 1)) return true;
        return false;
    }

    void run_loop(Runner& r, Loop& l) {
        {
            std::lock_guard lock(r.mutex);
            r.loop = &l;
        }
        for (;;) {
            std::size_t ran = 0;
            try {
                ran = l.ioc.run_one();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[tessaro] server thread: %s\n", e.what());
                continue;
            }
            if (ran == 0) {  // stopped
                l.active.fetch_sub(1);
                break;
            }
            if (may_leave(l)) break;
        }
        std::lock_guard lock(r.mutex);
        r.loop = nullptr;
    }

    void serve(Runner& r, Loop* first);

    void watch() {
        std::unique_lock lock(watcher_mutex);
        while (!watcher_cv.wait_for(lock, kWatchPeriod, [&] { return stopping_seen(); })) {
            auto now = Clock::now();
            for (auto& r : runners) {
                std::lock_guard runner_lock(r->mutex);
                if (r->depth > 0 && now - r->since >= kHandOverAfter) hand_over_locked(*r);
            }
        }
    }

    bool stopping_seen() {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

namespace {
thread_local EventLoops::Runner* current_runner = nullptr;
}  // namespace

void EventLoops::Crew::serve(Runner& r, Loop* first) {
    current_runner = &r;
    Loop* loop = first;
    if (loop) loop->active.fetch_add(1);
    for (;;) {
        if (!loop) {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return stopping || !calls.empty(); });
            if (stopping) break;
            loop = calls.front();
            calls.pop_front();
            loop->active.fetch_add(1);
        }
        run_loop(r, *loop);
        loop = nullptr;
        std::lock_guard lock(mutex);
        if (stopping) break;
    }
    current_runner = nullptr;
}

EventLoops::EventLoops(std::size_t loops, std::size_t threads)
    : crew_(std::make_unique<Crew>()), threads_(std::max(threads, loops)) {
    for (std::size_t i = 0; i < loops; ++i) loops_.push_back(std::make_unique<Loop>());
}

EventLoops::~EventLoops() { stop_and_join(); }

boost::asio::io_context& EventLoops::loop(std::size_t i) { return loops_[i]->ioc; }

void EventLoops::start() {
    Crew& crew = *crew_;
    for (std::size_t i = 0; i < threads_; ++i) {
        auto& r = crew.runners.emplace_back(std::make_unique<Runner>());
        r->crew = &crew;
    }
    for (std::size_t i = 0; i < threads_; ++i) {
        Loop* first = i < loops_.size() ? loops_[i].get() : nullptr;
        crew.threads.emplace_back([&crew, r = crew.runners[i].get(), first] { crew.serve(*r, first); });
    }
    crew.watcher = std::thread([&crew] { crew.watch(); });
}

void EventLoops::stop_and_join() {
    Crew& crew = *crew_;
    {
        std::lock_guard lock(crew.mutex);
        crew.stopping = true;
    }
    crew.cv.notify_all();
    crew.watcher_cv.notify_all();
    for (auto& l : loops_) {
        l->work.reset();
        l->ioc.stop();
    }
    for (auto& t : crew.threads)
        if (t.joinable()) t.join();
    if (crew.watcher.joinable()) crew.watcher.join();
}

RequestSection::RequestSection() : runner_(current_runner) {
    if (!runner_) return;
    std::lock_guard lock(runner_->mutex);
    if (runner_->depth++ == 0) runner_->since = Clock::now();
}

RequestSection::~RequestSection() {
    if (!runner_) return;
    std::lock_guard lock(runner_->mutex);
    if (--runner_->depth > 0) return;
    if (runner_->handed_over) {
        runner_->handed_over = false;
        if (runner_->loop) runner_->loop->wanted.fetch_sub(1);
    }
}

}  // namespace tessaro::http
