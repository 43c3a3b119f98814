/*
 * Sets up a PostgreSQL data directory, server and database by running the PostgreSQL tools through
 * the shell; a command that fails raises an exception in run(). The constructor goes from
 * directory to initdb, start and schema, after which stop() and start() can alternate on the same
 * data and leased port, guarded by running_. The destructor stops the server before it deletes the
 * directory.
 */
#include "support/private_cluster.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/test_env.hpp"

namespace tessaro::testing {

namespace {

constexpr const char* kDatabase = "outage";

// PostgreSQL refuses to run as root; a root test runs it as the postgres account, as the test command does.
std::string as_server_user(const std::string& command) {
    return ::geteuid() == 0 ? "runuser -u postgres -- " + command : command;
}

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

PrivateCluster::PrivateCluster(std::string server_options)
    : server_options_(std::move(server_options)), port_(PortLease::take()) {
    dir_ = make_temp_dir("cluster");
    // Under a root test initdb runs as postgres and has to write into this directory, so the owner
    // changes first.
    if (::geteuid() == 0) run("chown postgres " + dir_);
    const std::string bin = test_env().pg_bin;
    run(as_server_user(bin + "/initdb -D " + dir_ + "/data -U tessaro -A trust -E UTF8 --locale=C.UTF-8"));
    start();
    // ON_ERROR_STOP makes psql exit with an error at the first failing statement of a script,
    // which run() then notices.
    std::string psql = bin + "/psql -h 127.0.0.1 -p " + std::to_string(port_.port()) + " -U tessaro -v ON_ERROR_STOP=1 -q";
    run(psql + " -d postgres -c 'CREATE DATABASE " + kDatabase + "'");
    run(psql + " -d " + kDatabase + " -f " + test_env().source_dir + "/db/base.sql");
}

PrivateCluster::~PrivateCluster() {
    try {
        stop();
    } catch (...) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string PrivateCluster::database_url() const {
    return "postgres://tessaro@127.0.0.1:" + std::to_string(port_.port()) + "/" + kDatabase;
}

void PrivateCluster::start() {
    if (running_) return;
    run(as_server_user(test_env().pg_bin + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/log -w -t 60 -o \"-p " +
                       std::to_string(port_.port()) + " -c listen_addresses=127.0.0.1 -k " + dir_ + " -c fsync=off " + server_options_ + "\" start"));
    running_ = true;
}

void PrivateCluster::stop() {
    if (!running_) return;
    // An immediate stop skips the shutdown checkpoint, so the next start goes through crash
    // recovery.
    run(as_server_user(test_env().pg_bin + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop"));
    running_ = false;
}

}  // namespace tessaro::testing
