#pragma once
// Raising an outbound event: one pending delivery row for every enabled subscription of the
// organisation that lists the event. Nothing is sent here; the webhook worker delivers the rows later.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db/pool.hpp"

namespace tessaro::platform_sync {

// The events subscribers may receive, compared byte for byte.
std::span<const std::string_view> open_webhook_events();

// An object payload gains "event", "org_num", "resource_id" and "timestamp" (Unix seconds now) unless
// it holds them already; any other payload is stored as it is. An event outside the vocabulary is
// dropped, and a database failure is swallowed: the caller's work goes on whatever happens here.
void enqueue_open_webhook_event(const db::DbPool& pool, std::int32_t org_num, std::string_view event_type,
                                std::int64_t resource_id, nlohmann::json payload);

// The same inside the caller's transaction, so the event is queued exactly when the change it announces
// commits; a database failure is handed back (the transaction is then unusable until rolled back to a
// savepoint).
db::DbResult<void> enqueue_open_webhook_event(db::Executor& tx, std::int32_t org_num, std::string_view event_type,
                                              std::int64_t resource_id, nlohmann::json payload);

}  // namespace tessaro::platform_sync
