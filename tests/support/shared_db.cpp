#include "support/shared_db.hpp"

#include <memory>
#include <mutex>

namespace tessaro::testing {

namespace {

struct Shared {
    std::mutex mutex;
    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<db::DbPool> pool;
    std::unique_ptr<ServerProcess> server;
};

Shared& shared() {
    static Shared s;
    return s;
}

// Stops the server, closes the pool and drops the database once every test has run, while a report
// of the server's sanitizers can still fail the run.
class SharedTearDown : public ::testing::Environment {
public:
    void TearDown() override {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        s.server.reset();
        s.pool.reset();
        s.database.reset();
    }
};
[[maybe_unused]] auto* const kTearDown = ::testing::AddGlobalTestEnvironment(new SharedTearDown);

TestDatabase& database_locked(Shared& s) {
    if (!s.database) s.database = std::make_unique<TestDatabase>();
    return *s.database;
}

}  // namespace

TestDatabase& shared_database() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    return database_locked(s);
}

const db::DbPool& shared_pool() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.pool) s.pool = std::make_unique<db::DbPool>(database_locked(s).open_pool());
    return *s.pool;
}

ServerProcess& shared_server() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.server) s.server = ServerProcess::start(database_locked(s).url());
    return *s.server;
}

}  // namespace tessaro::testing
