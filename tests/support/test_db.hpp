#pragma once
// A database of its own for one test suite, cloned from a template, dropped at the end.

#include <cstdint>
#include <string>

#include "core/db/pool.hpp"

namespace tessaro::testing {

// A database that tests write their rows to and read them back from, as the superuser.
class SqlDatabase {
public:
    virtual ~SqlDatabase() = default;
    virtual std::string url() const = 0;
    void exec(const std::string& sql) const;
    // The first column of the first row, or "" when there is none.
    std::string scalar(const std::string& sql) const;
};

class TestDatabase : public SqlDatabase {
public:
    // Clones the full template (older schemas and schema script), or only the older schemas, or
    // creates an empty database.
    enum class From { Full, BaseOnly, Empty };
    explicit TestDatabase(From from = From::Full);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    std::string url() const override;

    // A pool on this database (at most `max` connections, one kept open); fails the caller's test
    // by throwing when it cannot be opened.
    db::DbPool open_pool(std::uint32_t max = 10) const;

private:
    std::string name_;
};

// Runs SQL on the cluster's maintenance database.
void admin_exec(const std::string& sql);

}  // namespace tessaro::testing
