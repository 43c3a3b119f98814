#pragma once
// The monotonic clock of code that ages what it keeps (caches, windows of time), behind a small
// interface so that a test can move time on instead of sleeping. `steady_clock_source()` is the
// process's real clock; `ManualClock` stands still until a test advances it.

#include <atomic>
#include <chrono>

namespace tessaro {

class MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~MonotonicClock() = default;
    virtual time_point now() const = 0;
};

// The operating system's steady clock; one shared instance that lives as long as the process.
inline const MonotonicClock& steady_clock_source() {
    struct Steady final : MonotonicClock {
        time_point now() const override { return std::chrono::steady_clock::now(); }
    };
    static const Steady clock;
    return clock;
}

// A clock that reads the same moment until it is advanced; safe to read from any thread.
class ManualClock final : public MonotonicClock {
public:
    explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1)) : now_(start.time_since_epoch().count()) {}

    time_point now() const override { return time_point(duration(now_.load())); }
    void advance(duration d) { now_ += d.count(); }

private:
    std::atomic<duration::rep> now_;
};

}  // namespace tessaro
