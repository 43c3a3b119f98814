/*
 * Reduces latency samples to percentiles and several rounds to their medians; the samples are
 * taken by value, so sorting leaves the caller's order alone.
 */
#include "driver/stats.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro::bench {

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> samples, double pct) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // Of 20 samples the 99th percentile has rank ceil(19.8) = 20, the largest; the clamp lifts
    // rank 0, from a percentile of 0, to the first sample.
    auto rank = static_cast<std::size_t>(std::ceil(pct / 100.0 * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

Summary summarise(std::vector<Round> rounds) {
    Summary s;
    std::vector<double> rates, p50, p99;
    for (const auto& r : rounds) {
        rates.push_back(r.rate);
        p50.push_back(r.p50_ms);
        p99.push_back(r.p99_ms);
    }
    // Each field has its own median, so the result may match no single round.
    s.median = {median(rates), median(p50), median(p99)};
    s.rounds = std::move(rounds);
    return s;
}

Round round_of(const std::vector<double>& latencies_ms, double rate) {
    return {rate, percentile(latencies_ms, 50), percentile(latencies_ms, 99)};
}

}  // namespace tessaro::bench
