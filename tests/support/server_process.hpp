#pragma once
// The real server binary, started for a test against a test database and stopped through its stop
// file. Its standard error is kept for the test to read. The binary of the test build carries the
// sanitizers: a report on its standard error fails the running test when the process is stopped or
// dropped.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/http_client.hpp"

namespace tessaro::testing {

// nullopt unsets a variable that the test run itself has.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

class ServerProcess {
public:
    struct Options {
        EnvOverrides env;
        bool wait_until_listening = true;
    };

    // Starts the binary with DATABASE_URL, LISTEN_ADDR on a port the kernel picks (unless the test
    // sets LISTEN_ADDR) and a stop file of its own, then (by default) waits until the process itself
    // listens and takes its port. Without that wait port() is 0.
    static std::unique_ptr<ServerProcess> start(const std::string& database_url, Options options);
    static std::unique_ptr<ServerProcess> start(const std::string& database_url) { return start(database_url, {}); }
    ~ServerProcess();

    std::uint16_t port() const { return port_; }
    int pid() const { return pid_; }
    HttpClient client() const { return HttpClient(port_); }
    const std::string& stop_file() const { return stop_file_; }

    // Creates the stop file and waits for the exit; returns the exit status (-1: had to be killed).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The exit status once the process has ended within the time-out, else nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();
    std::string stderr_text() const;
    // The sanitizer report on standard error, from its first line on, or "".
    std::string sanitizer_report() const;

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::uint16_t port_ = 0;
    std::string dir_;
    std::string stop_file_;
    std::string stderr_path_;
    bool report_checked_ = false;

    void fail_on_sanitizer_report();
};

}  // namespace tessaro::testing
