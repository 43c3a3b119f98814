// Set-up of a new local database: brings the schema up to date and, when the database holds no
// organisation yet, writes the default organisation with its administrator, as factory
// initialisation does. Used by the run command; the server itself never seeds.
#include <cstdio>
#include <cstdlib>

#include "core/auth/password.hpp"
#include "core/db/locks.hpp"
#include "core/db/schema.hpp"
#include "core/env.hpp"
#include "data_lifecycle/factory_seed.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main() {
    using namespace tessaro;
    auto url = env::text("DATABASE_URL");
    if (!url) return fail("NotPresent");
    db::PoolOptions options;
    options.limits = {8, 10, 1};
    auto pool = db::DbPool::open(*url, options);
    if (!pool) return fail(pool.error().message);
    if (auto schema = db::run_schema_step(*pool); !schema) return fail(schema.error());

    auto tx = pool->begin();
    if (!tx) return fail(tx.error().message);
    if (!db::acquire_advisory_lock(*tx, db::LockScope::schema()) ||
        !db::acquire_advisory_lock(*tx, db::LockScope::user_create()))
        return fail("lock failed");
    auto existing = tx->query_one<std::int64_t>("SELECT count(*) FROM vorn_common.think_organization");
    if (!existing) return fail(existing.error().message);
    if (*existing > 0) return 0;

    data_lifecycle::FactorySeed seed;
    auto hash = auth::hash_password_now(data_lifecycle::initial_admin_password());
    if (!hash) return fail("密码加密失败");
    seed.admin_password_hash = *hash;
    seed.force_password_change = true;
    if (!data_lifecycle::seed_default_organisation(*tx, seed)) return fail("seeding the default organisation failed");
    if (auto done = tx->commit(); !done) return fail(done.error().message);
    std::fprintf(stderr, "[tessaro] created the default organisation %d with the administrator \"%s\"\n",
                 data_lifecycle::kDefaultOrg, seed.admin_user.c_str());
    return 0;
}
