#pragma once
// The presence suites' fixture: the gateway fixture's organisations and keys, a webhook subscription
// that records every presence event queued for the organisation, and small readers of the presence
// tables.

#include <string>

#include "open_api/gateway_fixture.hpp"

namespace tessaro::testing {

class PresenceTest : public GatewayTest {
protected:
    static constexpr std::string_view kEvents = "/api/open/v1/attendance/presence/events";

    // A subscription of the organisation to every presence and away event.
    static void subscribe(const GatewayOrg& org) {
        exec("INSERT INTO ruvodev_native.open_webhooks (org_num, name, url, events) VALUES (" + std::to_string(org.num) +
             ", 'hook', 'https://hooks.example/in', ARRAY['attendance.presence.changed', 'attendance.away'])");
    }

    // The payloads queued for the organisation of one event type, oldest first.
    static Json queued(const GatewayOrg& org, const std::string& event_type) {
        return Json::parse(q("SELECT coalesce(json_agg(payload ORDER BY id), '[]') FROM ruvodev_native.open_webhook_deliveries "
                             "WHERE org_num = " + std::to_string(org.num) + " AND event_type = " + sql_text(event_type)));
    }

    static HttpResult post_events(const ApiKey& key, const Json& body, HeaderList headers = {}) {
        return call("POST", kEvents, bearer(key, std::move(headers)), body);
    }

    // The employee's state row as "state|work_date|state_since local|last_seen local|active segment".
    static std::string state_row(const GatewayOrg& org, std::int32_t user) {
        return q("SELECT state || '|' || work_date || '|' || to_char(state_since AT TIME ZONE 'Asia/Shanghai', "
                 "'YYYY-MM-DD HH24:MI:SS') || '|' || to_char(last_seen_at AT TIME ZONE 'Asia/Shanghai', "
                 "'YYYY-MM-DD HH24:MI:SS') || '|' || coalesce(active_away_event_id::text, '-') "
                 "FROM attendance_native.presence_states WHERE org_num = " + std::to_string(org.num) +
                 " AND user_id = " + std::to_string(user));
    }

    // How many of the key's calls reached the key check of the route with that action.
    static std::string routed_calls(const ApiKey& key, const std::string& action) {
        flush_logs();
        return q("SELECT count(*) FROM ruvodev_native.api_key_logs WHERE key_id = " + std::to_string(key.id) +
                 " AND action = " + sql_text(action));
    }

    static void flush_logs() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

    static std::string count_of(const std::string& table, const GatewayOrg& org) {
        return q("SELECT count(*) FROM " + table + " WHERE org_num = " + std::to_string(org.num));
    }
};

}  // namespace tessaro::testing
