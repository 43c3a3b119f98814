#pragma once
// The benchmark's result: every figure with its reference and their ratio, printed as one table and
// written as JSON, so that two runs can be compared figure by figure.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/stats.hpp"

namespace tessaro::bench {

struct Measure {
    std::string key;    // stable name, e.g. "http.health"
    std::string label;  // what the table shows
    std::string unit;   // of value: "req/s", "punch/s", "ms", "MiB", ...
    double value = 0;
    std::optional<double> p50_ms, p99_ms;
    std::vector<double> rounds;  // the value of every round
    nlohmann::json extra =
        nlohmann::json::object();  // further facts of the figure (statements per call, ...)
};

struct Figure {
    Measure measure;
    std::optional<std::string> reference;  // key of a reference or of another figure
    double reference_scale = 1;            // the reference's value is taken this many times
};

class Report {
public:
    void add_reference(Measure m) { references_.push_back(std::move(m)); }
    void add_figure(Figure f) { figures_.push_back(std::move(f)); }
    // The figure's value over its reference's value (times the scale).
    std::optional<double> ratio(const Figure& f) const;

    std::string table() const;
    nlohmann::json json(const nlohmann::json& settings) const;

private:
    const Measure* find(const std::string& key) const;
    std::vector<Measure> references_;
    std::vector<Figure> figures_;
};

// A measure from the median of rounds.
Measure measure_of(std::string key, std::string label, std::string unit, const Summary& s,
                   bool with_latency = true);

}  // namespace tessaro::bench
