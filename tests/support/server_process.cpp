/*
 * Spawns the server as a child process with its own temporary directory, and follows it to its
 * end. start() builds the environment, redirects the output and polls for the listening port.
 * Every later question about the process goes through wait_exit(), which collects the exit status
 * once and keeps it. Both stop() and the destructor end the child before they search its standard
 * error for a sanitizer report.
 */
#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ports.hpp"
#include "support/test_env.hpp"

extern char** environ;

namespace tessaro::testing {

std::unique_ptr<ServerProcess> ServerProcess::start(const std::string& database_url, Options options) {
    auto p = std::unique_ptr<ServerProcess>(new ServerProcess());
    p->dir_ = make_temp_dir("server");
    p->stop_file_ = p->dir_ + "/stop.request";
    p->stderr_path_ = p->dir_ + "/stderr.log";

    std::map<std::string, std::optional<std::string>> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // Splits at the first equals sign, so A=b=c gives the name A and the value b=c.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["DATABASE_URL"] = database_url;
    // Port 0: the kernel hands the server a port no one else holds, and the test reads it back.
    env["LISTEN_ADDR"] = "127.0.0.1:0";
    env["RUVODEV_SERVICE_STOP_FILE"] = p->stop_file_;
    env["RUVODEV_DB_MIN_CONNECTIONS"] = "1";
    env["RUVODEV_DB_MAX_CONNECTIONS"] = "10";
    // Applied last so that the test's values win over the inherited ones and the defaults above. A
    // nullopt replaces the entry and is dropped when the list is built.
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : env)
        if (v) entries.push_back(k + "=" + *v);
    std::vector<char*> envp;
    // These pointers refer to the strings in entries, which must not change until the spawn is
    // done.
    for (auto& s : entries) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, p->stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string binary = test_env().server_binary;
    char* argv[] = {binary.data(), nullptr};
    int rc = posix_spawn(&p->pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) throw std::runtime_error("cannot start the server: " + std::string(std::strerror(rc)));

    if (options.wait_until_listening) {
        // Its own listening socket, not whatever answers on some port: a connect test could reach
        // another program's server.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (auto port = listening_port(p->pid_)) {
                p->port_ = *port;
                break;
            }
            // Throwing here or at the deadline destroys p, whose destructor kills a child that
            // still runs.
            if (!p->running())
                throw std::runtime_error("the server ended during start-up: " + p->stderr_text());
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return p;
}

ServerProcess::~ServerProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait_exit(std::chrono::seconds(5));
    }
    // Comes after the kill and the wait, so that the log is read once the process has stopped
    // writing.
    fail_on_sanitizer_report();
}

std::string ServerProcess::sanitizer_report() const {
    std::string text = stderr_text();
    std::size_t first = std::string::npos;
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: AddressSanitizer"}) {
        auto at = text.find(marker);
        // Keeps the earliest marker in the text, whatever the order of the list; npos is the
        // largest value, so the first hit replaces it.
        if (at != std::string::npos) first = std::min(first, at);
    }
    if (first == std::string::npos) return "";
    auto line_start = text.rfind('\n', first);
    return text.substr(line_start == std::string::npos ? 0 : line_start + 1);
}

void ServerProcess::fail_on_sanitizer_report() {
    if (report_checked_) return;
    // Set before the search so that stop() followed by the destructor fails the test only once for
    // the same report.
    report_checked_ = true;
    if (auto report = sanitizer_report(); !report.empty()) ADD_FAILURE() << "the server reported:\n" << report;
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Once the status is known, waitpid is not called again: the child is already reaped and its
    // pid may belong to another process.
    while (!status_) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // A death by signal is told as a shell does: SIGKILL, number 9, gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

// A zero time-out still polls once, so this also reaps a child that has just ended.
bool ServerProcess::running() { return !wait_exit(std::chrono::milliseconds(0)).has_value(); }

int ServerProcess::stop(std::chrono::milliseconds timeout) {
    if (running()) {
        std::ofstream(stop_file_) << "stop\n";
        if (!wait_exit(timeout)) {
            ::kill(pid_, SIGKILL);
            wait_exit(std::chrono::seconds(5));
            fail_on_sanitizer_report();
            return -1;
        }
    }
    fail_on_sanitizer_report();
    // The status is set here, since either running() found the end or wait_exit() returned it. A
    // server that ended before the call gives its own exit status.
    return *status_;
}

std::string ServerProcess::stderr_text() const {
    std::ifstream in(stderr_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tessaro::testing
