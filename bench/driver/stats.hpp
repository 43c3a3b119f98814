#pragma once
// Latency samples and the median of rounds: every figure is measured in several rounds and reported
// as the median round, with the median of the rounds' 50th and 99th percentile latencies.

#include <optional>
#include <vector>

namespace tessaro::bench {

// One round of one load: the rate it reached and its latency percentiles, in milliseconds.
struct Round {
    double rate = 0;  // per second
    double p50_ms = 0;
    double p99_ms = 0;
};

// The summary of several rounds: each value is the median over the rounds.
struct Summary {
    Round median;
    std::vector<Round> rounds;
};

double median(std::vector<double> values);
// The nearest-rank percentile (0..100) of the samples; 0 when there are none.
double percentile(std::vector<double> samples, double pct);
Summary summarise(std::vector<Round> rounds);
// A round from the latencies of its operations (ms) and how many completed per second.
Round round_of(const std::vector<double>& latencies_ms, double rate);

}  // namespace tessaro::bench
