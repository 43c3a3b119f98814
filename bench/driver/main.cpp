// The benchmark driver: measures tessaro and its references on one machine in one run and prints
// the table of figures with their ratios, writing the same as JSON. scripts/bench.sh starts the
// cluster and the servers, seeds the organisations and hands their addresses to this program.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "core/db/pool.hpp"
#include "driver/attendance_figures.hpp"
#include "driver/dashboard_figures.hpp"
#include "driver/face_package_figures.hpp"
#include "driver/gateway_figures.hpp"
#include "driver/http_calls.hpp"
#include "driver/http_figures.hpp"
#include "driver/memory.hpp"
#include "driver/open_api_figures.hpp"
#include "driver/open_face_figures.hpp"
#include "driver/open_punch_figures.hpp"
#include "driver/options.hpp"
#include "driver/pgbench_load.hpp"
#include "driver/punch_load.hpp"
#include "driver/report.hpp"
#include "driver/roster_bulk_figures.hpp"
#include "driver/roster_figures.hpp"
#include "driver/stranger_figures.hpp"
#include "driver/summary_figures.hpp"

namespace {

using namespace tessaro;
using namespace tessaro::bench;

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
    PgbenchTarget pg{o.pgbench, o.pg_host, o.pg_port, o.pg_user, o.pgbench_database};
    say("pgbench tables, scale " + std::to_string(o.pgbench_scale));
    if (auto e = pgbench_init(pg, o.pgbench_scale); !e.empty()) return fail(e);

    // A figure that cannot be measured is reported and the others still are.
    std::vector<std::string> errors;
    auto check = [&](const std::string& e) {
        if (e.empty()) return true;
        say(e);
        errors.push_back(e);
        return false;
    };

    say("HTTP loads");
    std::size_t http_peak_kib = 0;
    check(measure_http(o, *pool, *small_token, report, http_peak_kib));
    check(measure_open_api(o, *pool, *small_token, report));

    say("pgbench references");
    auto reference = [&](std::string key, std::string label, bool select_only, int clients) {
        auto r = run_pgbench(pg, select_only, clients, o.load_threads, o.seconds, o.rounds);
        if (check(r.error))
            report.add_reference(measure_of(std::move(key), std::move(label), "tx/s", r.summary, false));
    };
    reference("ref.select_only", "pgbench select-only, " + std::to_string(o.connections) + " clients", true,
              o.connections);
    reference("ref.tpcb", "pgbench TPC-B-like, " + std::to_string(o.punch_callers) + " clients", false,
              o.punch_callers);
    // The bulk recompute runs a fifth of the pool's connections side by side (2 to 16).
    const int recompute_workers = std::clamp(o.pool_max / 5, 2, 16);
    reference("ref.tpcb_recompute", "pgbench TPC-B-like, " + std::to_string(recompute_workers) + " clients",
              false, recompute_workers);

    say("punches");
    std::size_t punch_peak_kib = 0;
    check(measure_punches(o, *pool, "ref.tpcb", report, punch_peak_kib));
    check(measure_gateway(o, *pool, *large_token, "ref.tpcb", report));
    check(measure_open_punch_batches(o, *pool, *large_token, report));

    // The recompute before the boards: memory a large board leaves in the allocator would hide the
    // recompute's own.
    say("bulk recompute and daily boards");
    std::size_t board_peak_kib = 0, recompute_peak_kib = 0;
    check(measure_recompute(o, *large_token, "ref.tpcb_recompute", report, recompute_peak_kib));
    check(measure_period_summary(o, *pool, *large_token, report));
    check(measure_boards(o, *small_token, *large_token, report, board_peak_kib));
    check(measure_roster_grids(o, *small_token, report));
    check(measure_dashboards(o, *small_token, report));
    check(measure_stranger_purge(o, *pool, report));
    check(measure_faces_and_packages(o, *pool, *small_token, *large_token, report));
    check(measure_open_face_batch(o, *pool, *large_token, report));
    check(measure_roster_bulk(o, *pool, *large_token, report));

    report.add_figure({memory_measure("memory.idle", "tessaro resident memory, idle", idle_kib)});
    report.add_figure(
        {memory_measure("memory.http", "tessaro peak memory, HTTP loads", http_peak_kib), "memory.idle"});
    report.add_figure(
        {memory_measure("memory.board", "tessaro peak memory, boards of " + std::to_string(o.large_employees),
                        board_peak_kib),
         "memory.idle"});
    report.add_figure(
        {memory_measure("memory.recompute", "tessaro peak memory, bulk recompute", recompute_peak_kib),
         "memory.idle"});
    report.add_figure(
        {memory_measure("memory.punch_callers", "punch callers' peak memory (driver)", punch_peak_kib),
         "memory.idle"});

    std::fputs(report.table().c_str(), stdout);
    auto json = report.json(settings_json(o));
    json["errors"] = errors;
    std::ofstream(o.json_path) << json.dump(2) << "\n";
    say("written " + o.json_path);
    for (const auto& e : errors) say("not measured: " + e);
    return errors.empty() ? 0 : 1;
}
