#include "driver/board_figures.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "driver/cpu_time.hpp"
#include "driver/http_calls.hpp"
#include "driver/memory.hpp"
#include "driver/stats.hpp"

namespace tessaro::bench {

namespace {

// Boards per round: enough for a median and a high percentile without taking minutes.
constexpr int kSmallBoards = 20;
constexpr int kLargeBoards = 6;
// Large boards asked for at the same moment, once per round.
constexpr int kConcurrentBoards = 20;

std::vector<std::string> bearer(const std::string& token) {
    return {"Authorization: Bearer " + token};
}

std::string board_url(const Options& o) { return o.server + "/api/ta/daily-board?date=" + local_today(); }

struct Boards {
    Summary summary;
    std::string error;
    std::size_t bytes = 0;
    std::size_t peak_kib = 0;  // tessaro's, while the boards ran
    nlohmann::json cpu = nlohmann::json::object();
};

// Sequential boards of one organisation, `per_round` a round; the rate is boards per second.
Boards board_rounds(const Options& o, const std::string& token, int per_round) {
    Boards b;
    const std::string url = board_url(o);
    std::vector<Round> rounds;
    PeakSampler memory(o.server_pid);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    for (int r = 0; r < o.rounds; ++r) {
        std::vector<double> ms;
        double total = 0;
        for (int i = 0; i < per_round; ++i) {
            auto call = http_call("GET", url, bearer(token));
            if (call.status != 200) {
                b.error =
                    "daily board answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
                return b;
            }
            b.bytes = call.body.size();
            ms.push_back(call.ms);
            total += call.ms;
        }
        rounds.push_back(round_of(ms, per_round / (total / 1000.0)));
    }
    b.summary = summarise(std::move(rounds));
    b.peak_kib = memory.peak_kib();
    cpu.add_facts(b.cpu, static_cast<long long>(o.rounds) * per_round, "board");
    return b;
}

// `count` boards of one organisation asked for at once, in each round; every one must answer. The
// rate is boards per second over the round; the latencies are the boards' own.
Boards concurrent_rounds(const Options& o, const std::string& token, int count) {
    Boards b;
    const std::string url = board_url(o);
    std::vector<Round> rounds;
    PeakSampler memory(o.server_pid);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    for (int r = 0; r < o.rounds && b.error.empty(); ++r) {
        std::vector<double> ms(static_cast<std::size_t>(count));
        std::mutex m;
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> callers;
        for (int i = 0; i < count; ++i)
            callers.emplace_back([&, i] {
                ready++;
                while (!go) std::this_thread::yield();
                auto call = http_call("GET", url, bearer(token));
                std::lock_guard lock(m);
                ms[static_cast<std::size_t>(i)] = call.ms;
                if (call.status != 200 && b.error.empty())
                    b.error = std::to_string(count) + " boards at once: one answered " + std::to_string(call.status) +
                              ": " + call.body.substr(0, 300);
            });
        while (ready < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto start = std::chrono::steady_clock::now();
        go = true;
        for (auto& t : callers) t.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rounds.push_back(round_of(ms, count / seconds));
    }
    if (!b.error.empty()) return b;
    b.summary = summarise(std::move(rounds));
    b.peak_kib = memory.peak_kib();
    cpu.add_facts(b.cpu, static_cast<long long>(o.rounds) * count, "board");
    return b;
}

Measure board_measure(std::string key, std::string label, const Boards& b, int employees) {
    // The figure is the median round's median board time; the rounds keep their own medians.
    Measure m{std::move(key), std::move(label), "ms", b.summary.median.p50_ms};
    m.p50_ms = b.summary.median.p50_ms;
    m.p99_ms = b.summary.median.p99_ms;
    for (const auto& r : b.summary.rounds) m.rounds.push_back(r.p50_ms);
    m.extra["employees"] = employees;
    m.extra["answer_bytes"] = b.bytes;
    m.extra.update(b.cpu);
    return m;
}

std::string measure_boards(BenchContext& ctx) {
    const Options& o = ctx.options;
    auto small = board_rounds(o, ctx.small_token, kSmallBoards);
    if (!small.error.empty()) return small.error;
    auto large = board_rounds(o, ctx.large_token, kLargeBoards);
    if (!large.error.empty()) return large.error;
    ctx.report.add_figure(
        {board_measure("board.small", "daily board, " + std::to_string(o.small_employees) + " employees",
                       small, o.small_employees)});
    // Linear growth with the number of employees gives the ratio 1.
    ctx.report.add_figure(
        {board_measure("board.large", "daily board, " + std::to_string(o.large_employees) + " employees",
                       large, o.large_employees),
         "board.small", static_cast<double>(o.large_employees) / o.small_employees});
    ctx.add_peak("memory.board", "tessaro peak memory, boards of " + std::to_string(o.large_employees),
                 large.peak_kib);

    auto together = concurrent_rounds(o, ctx.large_token, kConcurrentBoards);
    if (!together.error.empty()) return together.error;
    auto m = measure_of("board.large_concurrent",
                        std::to_string(kConcurrentBoards) + " boards of " + std::to_string(o.large_employees) +
                            " at once",
                        "board/s", together.summary);
    m.extra.update(together.cpu);
    // Against the same boards one after another: above 1, boards side by side finish sooner.
    ctx.report.add_reference({"ref.board_large_sequential",
                              "daily boards of " + std::to_string(o.large_employees) + ", one after another",
                              "board/s", 1000.0 / large.summary.median.p50_ms});
    ctx.report.add_figure({std::move(m), "ref.board_large_sequential"});
    ctx.add_peak("memory.board_concurrent",
                 "tessaro peak memory, " + std::to_string(kConcurrentBoards) + " boards at once",
                 together.peak_kib);
    return "";
}

}  // namespace

FigureGroup board_figures() { return {"daily boards", measure_boards}; }

}  // namespace tessaro::bench
