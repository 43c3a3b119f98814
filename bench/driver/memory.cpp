/*
 * Reads a process's resident memory from /proc and keeps the maximum in a background thread until
 * the peak is asked for.
 */
#include "driver/memory.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tessaro::bench {

std::size_t resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

PeakSampler::PeakSampler(pid_t pid) : pid_(pid) {
    // Read before the thread starts, so even a very short load has a value.
    peak_ = resident_kib(pid_);
    thread_ = std::thread([this] {
        while (running_) {
            std::size_t now = resident_kib(pid_);
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

PeakSampler::~PeakSampler() {
    peak_kib();
}

std::size_t PeakSampler::peak_kib() {
    running_ = false;
    // The check allows repeated calls, as when the destructor follows an explicit one.
    if (thread_.joinable()) thread_.join();
    return peak_;
}

}  // namespace tessaro::bench
