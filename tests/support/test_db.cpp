/*
 * Creates and drops PostgreSQL databases for tests and runs plain SQL on them. Creating and
 * dropping go through the cluster's postgres database, while exec and scalar open a new connection
 * for each call, so no session state carries over between calls.
 */
#include "support/test_db.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

#include <stdexcept>

#include <pqxx/pqxx>

#include "support/test_env.hpp"

namespace tessaro::testing {

void admin_exec(const std::string& sql) {
    pqxx::connection c(test_env().pg_url + "/postgres");
    // CREATE DATABASE and DROP DATABASE are refused inside a transaction block, so the statement
    // must run without one.
    pqxx::nontransaction tx(c);
    tx.exec(sql);
}

TestDatabase::TestDatabase(From from) {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test programs apart, the counter the databases within one
    // program.
    name_ = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    std::string sql = "CREATE DATABASE " + name_;
    if (from == From::Full) sql += " TEMPLATE " + test_env().template_db;
    if (from == From::BaseOnly) sql += " TEMPLATE " + test_env().base_template;
    // Clones made at the same moment from one template may be refused while another copy reads it.
    for (int attempt = 0;; ++attempt) {
        try {
            admin_exec(sql);
            return;
        } catch (const std::exception& e) {
            // Other errors pass on at once. The waits grow from 50 ms to 1040 ms, about 54 seconds
            // in all, before the 101st refusal is thrown.
            if (attempt >= 100 || std::string(e.what()).find("being accessed") == std::string::npos) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + 10 * attempt));
        }
    }
}

TestDatabase::~TestDatabase() {
    try {
        // FORCE ends sessions still open on the database, which would otherwise block the drop; a
        // failure is swallowed because a destructor must not throw.
        admin_exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
    }
}

db::DbPool TestDatabase::open_pool(std::uint32_t max) const {
    db::PoolOptions o;
    o.limits = {8, max, 1};
    auto pool = db::DbPool::open(url(), o);
    if (!pool) throw std::runtime_error("cannot open a pool on " + name_ + ": " + pool.error().message);
    return *pool;
}

std::string TestDatabase::url() const { return test_env().pg_url + "/" + name_; }

void SqlDatabase::exec(const std::string& sql) const {
    pqxx::connection c(url());
    pqxx::nontransaction tx(c);
    tx.exec(sql);
}

std::string SqlDatabase::scalar(const std::string& sql) const {
    pqxx::connection c(url());
    pqxx::nontransaction tx(c);
    auto r = tx.exec(sql);
    if (r.empty() || r[0][0].is_null()) return "";
    return r[0][0].c_str();
}

}  // namespace tessaro::testing
