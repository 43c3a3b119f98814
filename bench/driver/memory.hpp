#pragma once
// Resident memory of a process (VmRSS from /proc), now and at its highest while a load runs.

#include <atomic>
#include <cstddef>
#include <thread>

#include <sys/types.h>

namespace tessaro::bench {

// VmRSS of the process in KiB, or 0 when it cannot be read.
std::size_t resident_kib(pid_t pid);

// Samples the process every 20 ms from construction to peak_kib().
class PeakSampler {
public:
    explicit PeakSampler(pid_t pid);
    ~PeakSampler();
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;
    // Stops sampling and gives the highest value seen.
    std::size_t peak_kib();

private:
    pid_t pid_;
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> peak_{0};
    std::thread thread_;
};

}  // namespace tessaro::bench
