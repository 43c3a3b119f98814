/*
 * Queues outbound events as delivery rows, one for each enabled webhook of the organisation that
 * subscribes to the event. Both enqueue functions drop unknown event names, stamp the payload and
 * run the same insert; they differ in whose transaction it joins and in what becomes of an error.
 */
#include "platform_sync/open_webhooks.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace tessaro::platform_sync {

namespace {

// A name missing here is dropped silently by both enqueue functions, even if a webhook lists it.
constexpr std::array<std::string_view, 12> kEvents = {
    "org.department.changed",    "org.user.changed",         "face.updated",
    "face.deleted",              "attendance.punch",         "attendance.signback",
    "attendance.presence.changed", "attendance.away",        "attendance.request.created",
    "attendance.request.reviewed", "attendance.schedule.updated", "attendance.device.status",
};

// One statement chooses the subscriptions and inserts their rows, so every row carries one payload.
constexpr std::string_view kInsertDeliveries = R"sql(
INSERT INTO ruvodev_native.open_webhook_deliveries (org_num, webhook_id, event_type, entry_id, payload)
SELECT $1::int4, w.id, $2::text, $3::int4, $4::jsonb
FROM ruvodev_native.open_webhooks w
WHERE w.org_num = $1::int4 AND w.enabled AND $2::text = ANY (w.events)
)sql";

bool is_outbound_event(std::string_view event_type) {
    return std::find(kEvents.begin(), kEvents.end(), event_type) != kEvents.end();
}

void stamp_payload(nlohmann::json& payload, std::int32_t org_num, std::string_view event_type,
                   std::int64_t resource_id) {
    // A payload that is not an object, such as an array, has no place for keys and is queued
    // unstamped.
    if (payload.is_object()) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        // A key the raiser set wins.
        payload.emplace("event", event_type);
        payload.emplace("org_num", org_num);
        payload.emplace("resource_id", resource_id);
        payload.emplace("timestamp", static_cast<std::int64_t>(now.count()));
    }
}

// The entry_id parameter is cast to int4, so larger ids are clamped: 3000000000 becomes 2147483647
// and -5 becomes 0. The stamped resource_id keeps the full value.
std::int64_t entry_id_of(std::int64_t resource_id) {
    return std::clamp<std::int64_t>(resource_id, 0, std::numeric_limits<std::int32_t>::max());
}

}  // namespace

std::span<const std::string_view> open_webhook_events() { return kEvents; }

// Runs on the pool, outside any transaction of the caller, and discards the result, so a failed
// insert goes unreported.
void enqueue_open_webhook_event(const db::DbPool& pool, std::int32_t org_num, std::string_view event_type,
                                std::int64_t resource_id, nlohmann::json payload) {
    if (!is_outbound_event(event_type)) return;
    stamp_payload(payload, org_num, event_type, resource_id);
    (void)pool.exec(kInsertDeliveries, org_num, event_type, entry_id_of(resource_id), payload);
}

// The rows commit or roll back with the caller's change. An error must be passed on, because
// PostgreSQL refuses further statements in a transaction after one has failed.
db::DbResult<void> enqueue_open_webhook_event(db::Executor& tx, std::int32_t org_num, std::string_view event_type,
                                              std::int64_t resource_id, nlohmann::json payload) {
    if (!is_outbound_event(event_type)) return {};
    stamp_payload(payload, org_num, event_type, resource_id);
    auto done = tx.exec(kInsertDeliveries, org_num, event_type, entry_id_of(resource_id), payload);
    if (!done) return std::unexpected(std::move(done).error());
    return {};
}

}  // namespace tessaro::platform_sync
