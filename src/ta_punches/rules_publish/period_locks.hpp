#pragma once
// Month locks: a month of an organisation is closed for settlement exactly while its row exists.
// Locking sets every stored day of the month to 'locked' and remembers the state each day had;
// unlocking gives the days their remembered state back ('settled' when none is remembered). The row
// and the days change in one transaction under the month's settlement lock, which every writer of a
// day of that month also takes (shared), so a toggle never interleaves with another toggle of the
// month or with a recompute of one of its days.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta {

// GET /api/ta/period-locks: {"items": [...]}, the 36 latest months, newest first, every signed-in user.
Result<http::Response> list_period_locks(http::Request& req, const db::DbPool& pool);

// POST /api/ta/period-locks/toggle: {"ok", "year_month", "lock"}. Administrators and holders of rule 33;
// 400 "月份格式无效，请使用 YYYY-MM" for a month that is not "YYYY-MM".
Result<http::Response> toggle_period_lock(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
