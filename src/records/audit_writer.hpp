#pragma once
// The one writer of ruvodev_native.audit: who (organisation, acting user) did what (a dotted action
// such as `roles.create`) to which resource, with the category and severity that the action's
// classification gives. The action is stored exactly as passed.

#include <cstdint>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::records {

// Inside the caller's transaction, before its commit, so the change and its row stand or fall
// together: a failure is logged and answered 500 "数据操作失败", and the caller drops its transaction.
Result<void> write_audit(db::Executor& tx, std::int32_t org, std::int32_t actor, std::string_view action,
                         std::int64_t resource_id);

// On the pool, after a change made without a transaction: a failure is dropped without a trace and
// the change stands without its row.
void write_audit(const db::DbPool& pool, std::int32_t org, std::int32_t actor, std::string_view action,
                 std::int64_t resource_id);

}  // namespace tessaro::records
