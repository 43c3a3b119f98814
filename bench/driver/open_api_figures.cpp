/*
 * Issues an API key over HTTP, then runs the same wrk load on one read route twice, first with the
 * session token and then with the key. The session figure is reported first and serves as the
 * reference of the key figure, so their order matters. Statement and CPU use are measured
 * separately for each load and divided by its requests.
 */
#include "driver/open_api_figures.hpp"

#include <nlohmann/json.hpp>

#include "driver/cpu_time.hpp"
#include "driver/http_calls.hpp"
#include "driver/statement_counts.hpp"
#include "driver/wrk_load.hpp"

namespace tessaro::bench {

namespace {

// A read that both a session and a key with "org:read" may make: the roles a new account may get.
constexpr const char* kReadPath = "/api/users/roles";

}  // namespace

std::string measure_open_api(const Options& o, const db::DbPool& pool, const std::string& token, Report& report) {
    auto issued = http_call("POST", o.server + "/api/integrations/api-keys",
                            {"Authorization: Bearer " + token, "Content-Type: application/json"},
                            R"({"name":"benchmark","scopes":["org:read"]})");
    if (issued.status != 200) return "issuing an API key answered " + std::to_string(issued.status) + ": " + issued.body;
    // With exceptions turned off, a body that is not JSON gives a discarded value, which fails the
    // is_object test below.
    auto answer = nlohmann::json::parse(issued.body, nullptr, false);
    // The object test must come first, because indexing a non-object by name throws. A missing
    // "api_key" reads as null and is refused too.
    if (!answer.is_object() || !answer["api_key"].is_string()) return "issuing an API key gave no key: " + issued.body;
    const std::string key = answer["api_key"];

    WrkLoad load;
    load.connections = o.connections;
    load.threads = o.load_threads;
    load.seconds = o.seconds;
    load.rounds = o.rounds;
    load.url = o.server + kReadPath;

    // The header is the complete credential line, the only thing that differs between the two
    // loads.
    struct Target {
        std::string key, label, header;
        std::optional<std::string> reference;
    };
    const Target targets[] = {
        {"open_api.session_read", std::string("GET ") + kReadPath + ", signed in", "Authorization: Bearer " + token,
         "ref.select_only"},
        {"open_api.key_read", std::string("GET ") + kReadPath + ", API key", "x-api-key: " + key,
         "open_api.session_read"},
    };
    for (const auto& t : targets) {
        // Replaces the whole list, so the key load does not also carry the session's Authorization
        // header.
        load.headers = {t.header};
        reset_statement_counts(pool);
        CpuWatch cpu(o.server_pid, o.postgres_pid);
        auto result = run_wrk(load);
        if (!result.error.empty()) return result.error;
        auto use = statement_use(pool);
        long long requests = 0, failed = 0;
        for (const auto& r : result.rounds) {
            requests += r.requests;
            failed += r.non_2xx;
        }
        // Refused requests can be answered faster than real reads, so a single failure voids the
        // figure instead of flattering it.
        if (failed > 0) return t.label + ": " + std::to_string(failed) + " answers of status 400 or above";
        auto m = measure_of(t.key, t.label, "req/s", result.summary);
        m.extra["requests"] = requests;
        if (use) add_statement_facts(m.extra, *use, requests, "request");
        cpu.add_facts(m.extra, requests, "request");
        report.add_figure({std::move(m), t.reference});
    }
    return "";
}

FigureGroup open_api_figures() {
    return {"API keys",
            [](BenchContext& ctx) { return measure_open_api(ctx.options, ctx.stats_pool, ctx.small_token, ctx.report); }};
}

}  // namespace tessaro::bench
