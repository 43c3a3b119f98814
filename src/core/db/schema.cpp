#include "core/db/schema.hpp"

#include "core/db/locks.hpp"

namespace tessaro::db {

std::expected<void, std::string> run_schema_step(const DbPool& pool, std::string_view script) {
    auto tx = pool.begin();
    if (!tx) return std::unexpected(tx.error().message);
    // The script's statements may run up to 300 s each instead of the session's 30.
    if (auto r = tx->run("SET LOCAL statement_timeout = '300s'", {}); !r) return std::unexpected(r.error().message);
    if (!acquire_advisory_lock(*tx, LockScope::schema())) return std::unexpected("\"schema lock failed\"");
    if (auto r = tx->exec_script(script); !r) return std::unexpected(r.error().message);
    if (auto r = tx->commit(); !r) return std::unexpected(r.error().message);
    return {};
}

}  // namespace tessaro::db
