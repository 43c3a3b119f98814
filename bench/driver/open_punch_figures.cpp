/*
 * Measures how many punches per second the server takes in when several callers post batches over
 * HTTP at once. One API key is issued first, and all threads share its headers without changing
 * them. Each round starts its callers, lets them post until a common end time, joins them and
 * turns their batch times and punch count into one Round. The statement counts are reset and the
 * processor watch is started before the first round and read after the last, so the facts per
 * punch cover all rounds together. Any error returns its text before a figure is added.
 */
#include "driver/open_punch_figures.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/cpu_time.hpp"
#include "driver/http_calls.hpp"
#include "driver/statement_counts.hpp"
#include "driver/stats.hpp"

namespace tessaro::bench {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kBatchItems = 500;
// Batches in flight at once: each holds one request thread of the server for the whole batch.
constexpr int kCallers = 8;

constexpr std::string_view kEmployees =
    "SELECT id FROM vorn_common.think_admin WHERE org_num = $1 AND username LIKE 'e%' ORDER BY id";

// Serves twice: as the tally of one round, which the callers fill under the mutex, and as `all`
// for the whole run. Failures are not carried into `all`, because a round that has any returns
// before the merge.
struct Tally {
    std::vector<double> batch_ms;
    long long punches = 0;
    long long failures = 0;
    std::string first_error;
};

}  // namespace

std::string measure_open_punch_batches(const Options& o, const db::DbPool& stats_pool, const std::string& large_token,
                                       Report& report) {
    auto issued = http_call("POST", o.server + "/api/integrations/api-keys",
                            {"Authorization: Bearer " + large_token, "Content-Type: application/json"},
                            R"({"name":"benchmark punches","scopes":["attendance:write"]})");
    if (issued.status != 200) return "issuing an API key answered " + std::to_string(issued.status) + ": " + issued.body;
    // With exceptions off, a body that is not JSON gives a discarded value, which is_object()
    // turns away. A missing "api_key" is added as null by operator[] and then fails is_string().
    auto answer = json::parse(issued.body, nullptr, false);
    if (!answer.is_object() || !answer["api_key"].is_string()) return "issuing an API key gave no key: " + issued.body;
    const std::vector<std::string> headers{"Authorization: Bearer " + answer["api_key"].get<std::string>(),
                                           "Content-Type: application/json"};
    auto employees = stats_pool.query<std::int32_t>(kEmployees, o.large_org);
    if (!employees || employees->empty()) return "no employees in the large organisation";

    std::fprintf(stderr, "[bench] open batch punches: %d callers, batches of %d\n", kCallers, kBatchItems);
    std::vector<Round> rounds;
    Tally all;
    // Shared by all callers and kept across the rounds, so no two items of one run carry the same
    // event id.
    std::atomic<long long> sequence{0};
    reset_statement_counts(stats_pool);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    for (int r = 0; r < o.rounds; ++r) {
        Tally round;
        std::mutex m;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(o.seconds);
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                // Each caller keeps to its own employees, so that batches meet only on the pool.
                std::size_t next = static_cast<std::size_t>(c);
                // `next` runs on from batch to batch in steps of kCallers. With 10000 employees
                // caller 3 takes indexes 3, 11, 19 and so on up to 9995, then 10003 % 10000 = 3
                // again. The callers' shares stay apart after the wrap when the number of
                // employees is a multiple of kCallers.
                while (Clock::now() < end) {
                    json items = json::array();
                    for (int i = 0; i < kBatchItems; ++i) {
                        items.push_back({{"user_id", (*employees)[next % employees->size()]},
                                         {"event_id", "open-bench-" + std::to_string(sequence++)},
                                         {"verify_mode", "face"}});
                        next += kCallers;
                    }
                    auto a = http_call("POST", o.server + "/api/open/v1/attendance/punches/batch", headers,
                                       json{{"items", std::move(items)}}.dump(), 120);
                    // Parsed before the lock is taken, so that callers do not wait for each
                    // other's parsing.
                    json body = json::parse(a.body, nullptr, false);
                    std::lock_guard lock(m);
                    round.batch_ms.push_back(a.ms);
                    // A body without "failed" counts as a failed batch, since the fallback is 1. A
                    // single refused item fails the batch too.
                    if (a.status != 200 || !body.is_object() || body.value("failed", 1) != 0) {
                        if (round.failures++ == 0)
                            round.first_error = std::to_string(a.status) + ": " + a.body.substr(0, 300);
                        continue;
                    }
                    round.punches += body.value("succeeded", 0);
                }
            });
        for (auto& t : callers) t.join();
        // Read after the joins: a batch begun just before `end` finishes later and its punches
        // count, so its time must count as well. If the last batch of a 5 second round ends at 5.4
        // seconds, the rate is taken over 5.4.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (round.failures > 0)
            return std::to_string(round.failures) + " open punch batches failed, the first with " + round.first_error;
        Round measured = round_of(round.batch_ms, static_cast<double>(round.punches) / seconds);
        rounds.push_back(measured);
        all.batch_ms.insert(all.batch_ms.end(), round.batch_ms.begin(), round.batch_ms.end());
        all.punches += round.punches;
    }
    auto statements = statement_use(stats_pool);
    Measure m = measure_of("open_api.punch_batch",
                           "open batch punches, " + std::to_string(kCallers) + " callers of " +
                               std::to_string(kBatchItems),
                           "punch/s", summarise(std::move(rounds)));
    m.extra["punches"] = all.punches;
    m.extra["batches"] = all.batch_ms.size();
    m.extra["batch_items"] = kBatchItems;
    if (statements) add_statement_facts(m.extra, *statements, all.punches, "punch");
    cpu.add_facts(m.extra, all.punches, "punch");
    // The reference is only a key, which the report looks up when it is written out. If no measure
    // has that key, the ratio stays empty.
    report.add_figure({std::move(m), std::string("gateway.punch")});
    return "";
}

}  // namespace tessaro::bench
