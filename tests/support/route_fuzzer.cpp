/*
 * Runs every target's cases once per identity over a pool of threads and gathers what goes wrong
 * into one report. The threads draw pair numbers from a shared counter, copy the identity's header
 * lines, send the cases in order and judge each answer. A 401 makes a worker renew the shared
 * session after the target, so later targets pick up the new lines. Findings and notices share one
 * mutex; the counters and stop flags are atomic.
 */
#include "support/route_fuzzer.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "support/answer_check.hpp"

namespace tessaro::testing {

namespace {

// An identity as the workers share it: its header lines may be renewed by a new sign-in.
struct SharedIdentity {
    const FuzzIdentity* identity;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::uint64_t generation = 0;
    bool lost = false;

    // Returns copies, so a worker sends without holding the lock while another may replace the
    // lines. The generation tells renew() which session the worker had used.
    std::pair<std::vector<std::string>, std::uint64_t> current() {
        std::lock_guard lock(mutex);
        return {lines, generation};
    }
    // Signs in again unless another worker already did since `seen`.
    void renew(std::uint64_t seen, std::vector<std::string>& notices, std::mutex& notices_mutex) {
        std::lock_guard lock(mutex);
        // Two workers may both meet a 401 with generation 0: the first signs in and makes it 1,
        // the second finds 1 instead of 0 and leaves the fresh session alone.
        if (generation != seen || lost || !identity->sign_in_again) return;
        if (auto fresh = identity->sign_in_again()) {
            lines = std::move(*fresh);
            ++generation;
        } else {
            lost = true;
            // The notices lock is taken inside the identity lock. Code that holds the notices lock
            // must therefore not call renew() or current(), or two workers could deadlock.
            std::lock_guard n(notices_mutex);
            notices.push_back("signing in again as " + identity->name + " failed; its remaining cases ran without a session");
            lines.clear();
            ++generation;
        }
    }
};

}  // namespace

FuzzReport run_route_fuzzer(std::uint16_t port, const std::vector<FuzzTarget>& targets,
                            const std::vector<FuzzIdentity>& identities, const FuzzSettings& settings) {
    FuzzReport report;
    std::vector<std::unique_ptr<SharedIdentity>> shared;
    for (const auto& id : identities) {
        auto s = std::make_unique<SharedIdentity>();
        // Points into the caller's vector, which outlives the run because the workers are joined
        // before the return.
        s->identity = &id;
        s->lines = id.header_lines;
        shared.push_back(std::move(s));
    }
    // The work: every target once per identity, taken in turn by the workers.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> sent{0}, done{0};
    std::atomic<bool> stop{false}, out_of_time{false}, gone{false};
    std::mutex mutex;
    auto deadline = std::chrono::steady_clock::now() + settings.budget;
    std::size_t total = targets.size() * shared.size();

    auto work = [&] {
        for (;;) {
            // With 3 targets and 2 identities the total is 6, and number 4 means identity 4 / 3 =
            // 1 and target 4 % 3 = 1. Dividing by the number of targets is safe, since without
            // targets the total is 0 and the worker returns first.
            std::size_t i = next++;
            if (i >= total || stop) return;
            SharedIdentity& who = *shared[i / targets.size()];
            const FuzzTarget& target = targets[i % targets.size()];
            auto [lines, generation] = who.current();
            bool unauthorized = false;
            for (const auto& c : target.cases) {
                if (std::chrono::steady_clock::now() > deadline) {
                    // The early return skips the count of finished targets, so a target cut short
                    // is not reported as done.
                    out_of_time = stop = true;
                    return;
                }
                StrictAnswer a = exchange_strict(port, wire_bytes(c, lines), c.head, settings.answer_timeout);
                ++sent;
                // Only the first problem of an answer is kept: the exchange itself, then the
                // content, then the expected status, then the database rule.
                std::string problem = a.problem.empty() ? content_problem(a) : a.problem;
                if (problem.empty() && c.expect_status != 0 && a.status != c.expect_status)
                    problem = "answered " + std::to_string(a.status) + " where " + std::to_string(c.expect_status) +
                              " was due";
                if (problem.empty() && c.refused_before_database && a.status >= 500)
                    problem = "a database failure for input that must be refused before any statement: " +
                              a.body.substr(0, 200);
                if (a.status == 401) unauthorized = true;
                if (!problem.empty()) {
                    std::lock_guard lock(mutex);
                    report.findings.push_back({who.identity->name, target.name, c.label, problem});
                }
                if (a.problem == "the server accepts no connection") {
                    gone = stop = true;
                    return;
                }
            }
            // Renewal waits until the target's cases are through, as they all use the copy taken
            // at the start. Empty lines mean an anonymous caller or a lost session, for which a
            // 401 needs no sign-in.
            if (unauthorized && !lines.empty()) who.renew(generation, report.notices, mutex);
            ++done;
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < std::max<std::size_t>(1, settings.workers); ++w) workers.emplace_back(work);
    for (auto& t : workers) t.join();

    report.sent = sent;
    report.targets_done = done;
    report.out_of_time = out_of_time;
    report.server_gone = gone;
    return report;
}

}  // namespace tessaro::testing
