#pragma once
// The process entry and the start-up sequence: read the settings from the environment, open the
// pool, run the schema script under its lock, start the background tasks, build the router, listen,
// and serve until the stop file exists. The program has no command line and writes nothing on a normal start or stop;
// any failure ends it with status 1 after one line "Error: ..." on standard error.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/http/router.hpp"
#include "core/settings.hpp"

namespace tessaro {

// A loop of its own: given its own pool handle, it runs until the process ends.
struct BackgroundTask {
    std::string_view name;
    std::function<void(db::DbPool)> run;
};

// What the areas contribute to start-up.
struct System {
    // Every route of the system inside the router's layers; the settings reach the handlers that
    // need them.
    std::function<http::Application(const db::DbPool&, const Settings&)> build_router;
    // The static front end and the security headers, when a web folder is configured.
    std::function<void(http::Application&, const std::string& web_dir)> install_web_front_end;
    // Started in this order, detached.
    std::vector<BackgroundTask> background_tasks;
    // Run once the schema script has run, before the tasks start: drops what the areas keep in memory
    // of rows the script may have changed.
    std::function<void()> after_schema;
};

// The monotonic instant at which start-up began; set once per process.
std::optional<std::chrono::steady_clock::time_point> process_started_at();

// Whether the path names an existing entry that is not a directory (links followed).
bool stop_file_present(const std::string& path);
// Returns once the stop file exists, testing at once and then every 250 ms.
void wait_stop_file(const std::string& path);

std::expected<void, std::string> run_server(const System& system);
int main_entry(const System& system);

}  // namespace tessaro
