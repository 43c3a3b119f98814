// Day evaluations per second for days of 2, 4, 20, 200 and 2000 captures: a finished working day at an
// entrance terminal, with exits and returns, short bounces, repeated captures and an approved
// field request, evaluated with its full evidence (as the day recompute does) and without it (as the
// daily board does).
#include <benchmark/benchmark.h>

#include <vector>

#include "ta_punches/engine/evaluate.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace {

using namespace tessaro::ta;

constexpr const char* kDay = "2024-03-04";

std::vector<EnginePunch> day_of_captures(int n) {
    const std::int64_t arrival = *date_minute_to_timestamp(kDay, 535);
    const std::int64_t leaving = *date_minute_to_timestamp(kDay, 1085);
    std::vector<EnginePunch> punches;
    punches.reserve(n);
    auto add = [&](std::int64_t ts, const char* type) {
        EnginePunch p;
        p.id = static_cast<std::int64_t>(punches.size()) + 1;
        p.ts = ts;
        p.punch_type = type;
        p.source_type = "visual_terminal";
        p.device_name = "大门闸机";
        p.snapshot_url = "/apikey.php/media/file/1/abcdef";
        p.confidence = 0.93f;
        punches.push_back(std::move(p));
    };
    add(arrival, "in");
    // The captures between arrival and sign-out: exits and returns, now and then a bounce or a
    // repeated capture, spread evenly over the day.
    int between = n - 2;
    std::int64_t step = between > 0 ? (leaving - arrival) / (between + 1) : 0;
    for (int i = 0; i < between; ++i) {
        std::int64_t ts = arrival + step * (i + 1);
        const char* type = i % 2 == 0 ? "out" : "in";
        if (i % 7 == 3) type = "field";
        add(ts, type);
    }
    if (n >= 2) add(leaving, "out");
    return punches;
}

void evaluate(benchmark::State& state, WithEvidence with_evidence) {
    const int captures = static_cast<int>(state.range(0));
    AttendanceRule rule;
    rule.rule_source = "group";
    rule.shift_id = 1;
    AwayPolicy policy;
    policy.bounce_ignore_seconds = 30;
    std::vector<EnginePunch> punches = day_of_captures(captures);
    std::vector<ApprovedExcuse> excuses{
        {"field", "", *date_minute_to_timestamp(kDay, 840), *date_minute_to_timestamp(kDay, 900)}};
    const std::int64_t now = *date_minute_to_timestamp("2024-03-05", 600);
    for (auto _ : state) {
        DailyResult r = evaluate_attendance_day(rule, policy, kDay, "2024-03-05", now, punches, excuses, 0, with_evidence);
        benchmark::DoNotOptimize(r);
    }
    state.counters["days_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
    state.counters["captures_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * captures, benchmark::Counter::kIsRate);
}

// As the day recompute evaluates a day: with the evidence text it stores.
void evaluate_day(benchmark::State& state) { evaluate(state, WithEvidence::yes); }
// As the daily board evaluates every employee's day: without the evidence, which it does not show.
void evaluate_day_for_board(benchmark::State& state) { evaluate(state, WithEvidence::no); }

BENCHMARK(evaluate_day)->Arg(2)->Arg(4)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(evaluate_day_for_board)->Arg(2)->Arg(4)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
