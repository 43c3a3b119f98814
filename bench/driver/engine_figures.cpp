/*
 * Runs the separate day engine benchmark program, parses its JSON output and reports days per
 * second for each benchmark and day size. Results are first collected into sorted maps, because
 * every larger day refers to the figure of the smallest day of its benchmark, which must be known
 * by then. Without a configured program the group is skipped and counts as a success.
 */
#include "driver/engine_figures.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "driver/process.hpp"

namespace tessaro::bench {

namespace {

// What the table calls each benchmark of the micro-benchmark program.
const std::map<std::string, std::string> kLabels = {
    {"evaluate_day", "day evaluation with its evidence"},
    {"evaluate_day_for_board", "day evaluation for the board (no evidence)"},
};

std::string measure_engine(BenchContext& ctx) {
    const Options& o = ctx.options;
    if (o.day_engine_bench.empty()) return "";
    // The run's rounds become repetitions, each lasting at least half the configured seconds by
    // integer division, but never under one: 5 gives 2, and 1 gives 1.
    auto run = run_program({o.day_engine_bench, "--benchmark_format=json",
                            "--benchmark_repetitions=" + std::to_string(o.rounds),
                            "--benchmark_report_aggregates_only=true",
                            "--benchmark_min_time=" + std::to_string(std::max(1, o.seconds / 2))});
    if (run.status != 0) return "the day engine benchmark failed: " + run.output.substr(0, 300);
    auto doc = nlohmann::json::parse(run.output, nullptr, false);
    if (doc.is_discarded() || !doc.contains("benchmarks")) return "the day engine benchmark wrote no results";

    // name -> captures -> days per second (the median over the repetitions)
    std::map<std::string, std::map<int, double>> rates;
    for (const auto& b : doc["benchmarks"]) {
        // Each run reports several aggregates under the same run name; without this filter they
        // would overwrite one another in the map.
        if (b.value("aggregate_name", "") != "median") continue;
        std::string name = b.value("run_name", "");
        auto slash = name.find('/');
        if (slash == std::string::npos || !b.contains("days_per_second")) continue;
        // The run name carries the day size after the slash: "evaluate_day/200" is stored under
        // "evaluate_day" and 200.
        rates[name.substr(0, slash)][std::stoi(name.substr(slash + 1))] = b["days_per_second"].get<double>();
    }
    for (const auto& [bench, by_size] : rates) {
        // A benchmark without an entry in the table is still reported, under its own name.
        auto label = kLabels.contains(bench) ? kLabels.at(bench) : bench;
        // The map is sorted by captures, so its first entry is the smallest day. It is not empty,
        // since a benchmark's entry is created only by storing a rate.
        const auto& [smallest, smallest_rate] = *by_size.begin();
        std::string smallest_key = "engine." + bench + "_" + std::to_string(smallest);
        for (const auto& [captures, rate] : by_size) {
            Measure m{"engine." + bench + "_" + std::to_string(captures),
                      label + ", " + std::to_string(captures) + " captures", "day/s", rate};
            m.extra["captures"] = captures;
            // The smallest day comes first in the loop, so it is in the report before the others
            // name it. The factor scales its rate down: against 2 captures, a day of 20 is
            // expected to reach 2 / 20 = 0.1 of the rate.
            if (captures == smallest)
                ctx.report.add_figure({std::move(m)});
            else
                ctx.report.add_figure({std::move(m), smallest_key, static_cast<double>(smallest) / captures});
        }
    }
    return "";
}

}  // namespace

FigureGroup engine_figures() { return {"day engine", measure_engine}; }

}  // namespace tessaro::bench
