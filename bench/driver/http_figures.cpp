/*
 * Measures the references first, then loads three routes of the server with the same wrk settings
 * and reports each beside one of them. A single WrkLoad is reused throughout, with only its URL
 * and headers changed between runs. Around each route's load, the statement counters and a CPU
 * watch are started and read, and their totals are divided over the requests made. An error ends
 * the group at once, but figures already added stay in the report.
 */
#include "driver/http_figures.hpp"

#include <algorithm>
#include <string>

#include "driver/cpu_time.hpp"
#include "driver/memory.hpp"
#include "driver/statement_counts.hpp"
#include "driver/wrk_load.hpp"

namespace tessaro::bench {

namespace {

// One route to load. The reference is the key of a reference measured earlier in the same
// function, which the figure is set against.
struct HttpTarget {
    std::string key;
    std::string label;
    std::string path;
    bool signed_in;
    std::string reference;
};

std::string measure_http(BenchContext& ctx) {
    const Options& o = ctx.options;
    const db::DbPool& pool = ctx.stats_pool;
    const std::string& token = ctx.small_token;
    Report& report = ctx.report;
    WrkLoad load;
    load.connections = o.connections;
    load.threads = o.load_threads;
    load.seconds = o.seconds;
    load.rounds = o.rounds;

    load.url = o.reference + "/";
    auto fixed = run_wrk(load);
    if (!fixed.error.empty()) return fixed.error;
    report.add_reference(
        measure_of("ref.fixed_body", "minimal Beast server, tessaro's threads", "req/s", fixed.summary));
    // The same with one thread per core: what the thread count alone costs.
    load.url = o.reference_cores + "/";
    auto cores = run_wrk(load);
    if (!cores.error.empty()) return cores.error;
    report.add_reference(measure_of("ref.fixed_body_cores", "minimal Beast server, a thread per core",
                                    "req/s", cores.summary));
    if (auto e = ctx.add_pgbench_reference("ref.select_only",
                                           "pgbench select-only, " + std::to_string(o.connections) + " clients",
                                           "select-only", o.connections);
        !e.empty())
        return e;

    // GET /api/session without a session is refused before any statement: the frame, the layers and
    // the router alone. /api/health reads the database's clock; the signed-in session answer
    // resolves the identity and reads the account.
    const HttpTarget targets[] = {
        {"http.no_database", "GET /api/session, no session (401)", "/api/session", false, "ref.fixed_body_cores"},
        {"http.health", "GET /api/health", "/api/health", false, "ref.select_only"},
        {"http.session", "GET /api/session, signed in", "/api/session", true, "ref.select_only"},
    };
    // One sampler spans all three routes, so the reported peak is the highest of them together. It
    // starts after the references, which keeps their running time out of it.
    PeakSampler memory(o.server_pid);
    for (const auto& t : targets) {
        load.url = o.server + t.path;
        // The load is shared between targets, so headers left from an earlier one would otherwise
        // be sent again.
        load.headers.clear();
        if (t.signed_in) load.headers.push_back("Authorization: Bearer " + token);
        // Resetting just before the load and reading just after it keeps the counts of the
        // previous route out of this one.
        reset_statement_counts(pool);
        CpuWatch cpu(o.server_pid, o.postgres_pid);
        auto result = run_wrk(load);
        if (!result.error.empty()) return result.error;
        auto use = statement_use(pool);
        // The counters run across all rounds, so the divisor must too: three rounds of 1000
        // requests share their statements and CPU time among 3000.
        long long requests = 0, socket_errors = 0, failed = 0;
        for (const auto& r : result.rounds) {
            requests += r.requests;
            socket_errors += r.socket_errors;
            failed += r.non_2xx;
        }
        // Every answer but the expected refusal must succeed.
        if (t.key != "http.no_database" && failed > 0)
            return t.label + ": " + std::to_string(failed) + " answers of status 400 or above";
        auto m = measure_of(t.key, t.label, "req/s", result.summary);
        m.extra["requests"] = requests;
        m.extra["socket_errors"] = socket_errors;
        // Without statement counts the figure is still reported, only without these facts.
        if (use) add_statement_facts(m.extra, *use, requests, "request");
        cpu.add_facts(m.extra, requests, "request");
        report.add_figure({std::move(m), t.reference});
    }
    // Reached only when all three routes passed; an earlier return adds no peak.
    ctx.add_peak("memory.http", "tessaro peak memory, HTTP loads", memory.peak_kib());
    return "";
}

}  // namespace

FigureGroup http_figures() { return {"HTTP loads", measure_http}; }

}  // namespace tessaro::bench
