/*
 * Reads the present through the punch engine's unix_now and hands out one shared instance.
 */
#include "ta_shifts/values/clock.hpp"

#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

std::int64_t SystemClock::now() const { return unix_now(); }

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tessaro::ta
