#include "core/startup.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "core/db/schema.hpp"
#include "core/error_log.hpp"
#include "core/http/server.hpp"

namespace tessaro {

namespace {

std::once_flag started_once;
std::optional<std::chrono::steady_clock::time_point> started_at;

constexpr int kMallocArenas = 4;

}  // namespace

std::optional<std::chrono::steady_clock::time_point> process_started_at() { return started_at; }

bool stop_file_present(const std::string& path) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

void wait_stop_file(const std::string& path) {
    while (!stop_file_present(path)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

std::expected<void, std::string> run_server(const System& system) {
    std::call_once(started_once, [] { started_at = std::chrono::steady_clock::now(); });

    auto settings = read_settings();
    if (!settings) return std::unexpected(settings.error());

    db::PoolOptions options;
    options.limits = settings->pool;
    auto pool = db::DbPool::open(settings->database_url, options);
    if (!pool) return std::unexpected(pool.error().message);
    install_error_log_pool(*pool);

    if (auto schema = db::run_schema_step(*pool); !schema) return std::unexpected(schema.error());
    if (system.after_schema) system.after_schema();

    for (const auto& task : system.background_tasks)
        std::thread([run = task.run, handle = *pool] { run(handle); }).detach();

    auto app = std::make_shared<http::Application>(system.build_router(*pool, *settings));

    // Many more threads than connections: handlers block on the database inline, and a blocked
    // thread must only stall its own request.
    http::ServerOptions server_options;
    server_options.threads = 2 * options.limits.max_connections + std::max(1u, std::thread::hardware_concurrency());
    http::Server server(app, server_options);

    if (auto bound = server.listen(settings->listen_addr); !bound) return std::unexpected(bound.error());

    if (settings->web_dir && system.install_web_front_end) system.install_web_front_end(*app, *settings->web_dir);

    if (settings->stop_file) {
        std::thread([stop = server.shutdown_handle(), path = *settings->stop_file] {
            wait_stop_file(path);
            stop();
        }).detach();
    }
    return server.run();
}

int main_entry(const System& system) {
    // The C library gives every thread that allocates its own memory arena and keeps what an arena
    // once held. With a hundred request threads, each large answer (a board of 10,000 employees
    // needs about 240 MB for a moment) would then stay resident once per thread that served one.
    // A few shared arenas bound that; small allocations still come from each thread's own cache.
    mallopt(M_ARENA_MAX, kMallocArenas);
    auto outcome = run_server(system);
    if (!outcome) {
        std::string line = "Error: " + outcome.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        // Background tasks and server threads are abandoned, not joined.
        std::_Exit(1);
    }
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace tessaro
