#pragma once
// The one lock that keeps an organisation from losing its last usable administrator.
//
// A change that can leave an organisation without a usable administrator (switching a role off,
// switching an account off, deleting or moving accounts) first counts the usable administrators
// that would remain. Two such changes running side by side would each count the other's target as
// still usable, and both would pass. Every such change therefore calls lock_org_administrators in
// its own transaction before it counts, and keeps the lock until it commits or rolls back, so the
// second change counts after the first one's result is visible.
//
// The lock is the organisation's Roles advisory lock: every role write takes it first anyway, so a
// role change and an account change of one organisation are serialised by the same lock. Take it
// before any row lock that the change holds on accounts or roles; taking it again in the same
// transaction returns at once.

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::roles {

// Waits for the organisation's lock (bounded by the 10 s lock time-out); a failure is answered
// 500 "数据操作失败".
Result<void> lock_org_administrators(db::Executor& tx, std::int32_t org_num);

}  // namespace tessaro::roles
