/*
 * Takes the organisation's Roles advisory lock on the caller's transaction and passes a failure
 * on.
 */
#include "roles/administrators.hpp"

#include "core/db/locks.hpp"

namespace tessaro::roles {

Result<void> lock_org_administrators(db::Executor& tx, std::int32_t org_num) {
    return db::acquire_advisory_lock(tx, db::LockScope::roles(org_num));
}

}  // namespace tessaro::roles
