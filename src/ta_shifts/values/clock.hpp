#pragma once
// Where the attendance areas read the present moment. Handlers are handed a Clock instead of reading
// the system's, so that "today", month boundaries and the default dates of the routes can be tested
// at any chosen moment: the system clock in the server, a fixed clock in tests.

#include <atomic>
#include <cstdint>

namespace tessaro::ta {

class Clock {
public:
    virtual ~Clock() = default;
    // The present in whole Unix seconds.
    virtual std::int64_t now() const = 0;
};

// The machine's clock.
class SystemClock final : public Clock {
public:
    std::int64_t now() const override;
};

// A clock that shows the moment it was given until it is set to another; safe to set while other
// threads read it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::int64_t moment) : moment_(moment) {}
    std::int64_t now() const override { return moment_.load(); }
    void set(std::int64_t moment) { moment_.store(moment); }

private:
    std::atomic<std::int64_t> moment_;
};

// The one system clock of the process.
const Clock& system_clock();

}  // namespace tessaro::ta
