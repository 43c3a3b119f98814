// The benchmark driver: measures tessaro and its references on one machine in one run and prints
// the table of figures with their ratios, writing the same as JSON. scripts/bench.sh starts the
// cluster and the servers, seeds the organisations and hands their addresses to this program.
//
// The figures come in groups (group.hpp), one file each; a new group is one more line below.
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "core/db/pool.hpp"
#include "driver/board_figures.hpp"
#include "driver/dashboard_figures.hpp"
#include "driver/engine_figures.hpp"
#include "driver/face_package_figures.hpp"
#include "driver/gateway_figures.hpp"
#include "driver/http_calls.hpp"
#include "driver/http_figures.hpp"
#include "driver/memory.hpp"
#include "driver/open_api_figures.hpp"
#include "driver/open_face_figures.hpp"
#include "driver/open_punch_figures.hpp"
#include "driver/options.hpp"
#include "driver/punch_figures.hpp"
#include "driver/recompute_figures.hpp"
#include "driver/report.hpp"
#include "driver/roster_bulk_figures.hpp"
#include "driver/roster_figures.hpp"
#include "driver/stranger_figures.hpp"
#include "driver/summary_figures.hpp"

namespace {

using namespace tessaro;
using namespace tessaro::bench;

// In the order they run. The recompute goes before the boards: memory that a large board leaves in
// the allocator would hide the recompute's own.
const FigureGroup kGroups[] = {
    http_figures(),
    open_api_figures(),
    punch_figures(),
    gateway_figures(),
    {"open punch batches",
     [](BenchContext& c) { return measure_open_punch_batches(c.options, c.stats_pool, c.large_token, c.report); }},
    recompute_figures(),
    {"period summaries",
     [](BenchContext& c) { return measure_period_summary(c.options, c.stats_pool, c.large_token, c.report); }},
    board_figures(),
    {"roster grids", [](BenchContext& c) { return measure_roster_grids(c.options, c.small_token, c.report); }},
    dashboard_figures(),
    stranger_figures(),
    {"faces and packages",
     [](BenchContext& c) {
         return measure_faces_and_packages(c.options, c.stats_pool, c.small_token, c.large_token, c.report);
     }},
    {"open face batch",
     [](BenchContext& c) { return measure_open_face_batch(c.options, c.stats_pool, c.large_token, c.report); }},
    {"roster bulk", [](BenchContext& c) { return measure_roster_bulk(c.options, c.stats_pool, c.large_token, c.report); }},
    engine_figures(),
};

int fail(const std::string& message) {
    std::fprintf(stderr, "[bench] %s\n", message.c_str());
    return 1;
}

void say(const std::string& message) {
    std::fprintf(stderr, "[bench] %s\n", message.c_str());
}

Measure memory_measure(std::string key, std::string label, std::size_t kib) {
    return Measure{std::move(key), std::move(label), "MiB", static_cast<double>(kib) / 1024.0};
}

nlohmann::json settings_json(const Options& o) {
    return {{"commit", o.commit},
            {"date", local_today()},
            {"cores", std::thread::hardware_concurrency()},
            {"rounds", o.rounds},
            {"seconds_per_round", o.seconds},
            {"http_connections", o.connections},
            {"load_threads", o.load_threads},
            {"punch_callers", o.punch_callers},
            {"server_pool_max", o.pool_max},
            {"pgbench_scale", o.pgbench_scale},
            {"employees", {{"small", o.small_employees}, {"large", o.large_employees}}}};
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_options(argc, argv);
    if (parsed.error) return fail(*parsed.error);
    const Options& o = parsed.options;

    db::PoolOptions pool_options;
    pool_options.limits = {8, 10, 1};
    auto pool = db::DbPool::open(o.database_url, pool_options);
    if (!pool) return fail("cannot reach the database: " + pool.error().message);

    auto small_token = sign_in(o.server, o.small_org, "admin", o.admin_password);
    auto large_token = sign_in(o.server, o.large_org, "admin", o.admin_password);
    if (!small_token || !large_token) return fail("the administrators cannot sign in");
    // Idle: started, signed in, nothing running.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t idle_kib = resident_kib(o.server_pid);

    Report report;
    BenchContext ctx{o, *pool, *small_token, *large_token,
                     PgbenchTarget{o.pgbench, o.pg_host, o.pg_port, o.pg_user, o.pgbench_database}, report};
    say("pgbench tables, scale " + std::to_string(o.pgbench_scale));
    if (auto e = pgbench_init(ctx.pgbench, o.pgbench_scale); !e.empty()) return fail(e);

    // A group that cannot be measured is reported and the others still are.
    std::vector<std::string> errors;
    for (const FigureGroup& group : kGroups) {
        say(group.name);
        if (auto e = group.measure(ctx); !e.empty()) {
            say(e);
            errors.push_back(std::string(group.name) + ": " + e);
        }
    }

    report.add_figure({memory_measure("memory.idle", "tessaro resident memory, idle", idle_kib)});
    for (const auto& peak : ctx.peaks) report.add_figure({memory_measure(peak.key, peak.label, peak.kib), "memory.idle"});

    std::fputs(report.table().c_str(), stdout);
    auto json = report.json(settings_json(o));
    json["errors"] = errors;
    std::ofstream(o.json_path) << json.dump(2) << "\n";
    say("written " + o.json_path);
    for (const auto& e : errors) say("not measured: " + e);
    return errors.empty() ? 0 : 1;
}
