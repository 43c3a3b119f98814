#pragma once
// HTTP loads with wrk: a fixed number of connections and threads sending one request for a fixed
// time, in rounds; each round gives requests per second and the 50th and 99th percentile latency.

#include <string>
#include <vector>

#include "driver/stats.hpp"

namespace tessaro::bench {

struct WrkLoad {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    int connections = 64;
    int threads = 4;
    int seconds = 5;
    int rounds = 3;
};

struct WrkRound {
    Round round;
    long long requests = 0;
    long long socket_errors = 0;
    long long non_2xx = 0;  // answers of status 400 and above
};

// Runs the rounds; fails (with the reason) when wrk cannot be run or reports no requests.
struct WrkResult {
    Summary summary;
    std::vector<WrkRound> rounds;
    std::string error;
};
WrkResult run_wrk(const WrkLoad& load);

}  // namespace tessaro::bench
