#pragma once
// One database per test program: cloned from the full template when a test first asks for it, shared
// by every suite of the program, and dropped after the last test. Suites keep apart by their own
// organisation numbers and rows. A pool on it and a server binary started on it, each made on first
// use, are shared the same way.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/db/pool.hpp"
#include "support/server_process.hpp"
#include "support/test_db.hpp"

namespace tessaro::testing {

TestDatabase& shared_database();
const db::DbPool& shared_pool();
// The server binary on the shared database with the test run's environment; suites that need other
// settings start a ServerProcess of their own on shared_database().url().
ServerProcess& shared_server();

// The base of a suite that works on the program's database.
class DatabaseTest : public ::testing::Test {
protected:
    static TestDatabase& db() { return shared_database(); }
    static const db::DbPool& pool() { return shared_pool(); }
    static void exec(const std::string& sql) { db().exec(sql); }
    static std::string scalar(const std::string& sql) { return db().scalar(sql); }
    static std::int64_t id_of(const std::string& insert_returning_id) { return std::stoll(scalar(insert_returning_id)); }
};

}  // namespace tessaro::testing
