#pragma once
// The open directory suites' fixture: the gateway fixture's organisations and keys, a key that may
// read and write the directory, and the department and account rows the cases need, written with the
// open columns (external ids) the shared fixtures do not know.

#include <string>

#include "open_api/gateway_fixture.hpp"

namespace tessaro::testing {

class PeopleTest : public GatewayTest {
protected:
    static ApiKey directory_key(const GatewayOrg& org, std::optional<std::int32_t> actor = std::nullopt) {
        return insert_key(org, {.scopes = {"org:read", "org:write"}, .actor = actor});
    }

    static std::int32_t department(const GatewayOrg& org, const std::string& name, std::int32_t pid = 0,
                                   const std::string& external = "", std::int32_t status = 1) {
        std::int32_t id = insert_department(db(), {.org_num = org.num, .name = name, .pid = pid, .status = status});
        if (!external.empty())
            exec("UPDATE vorn_common.think_department SET external_id = " + sql_text(external) +
                 " WHERE id = " + std::to_string(id));
        return id;
    }

    static std::string s(std::int64_t v) { return std::to_string(v); }

    // A call with the key, and a JSON body when given.
    static HttpResult open(const ApiKey& key, std::string_view method, std::string_view path,
                           const std::optional<Json>& body = std::nullopt, HeaderList more = {}) {
        return call(method, path, bearer(key, std::move(more)), body);
    }

    // A subscription of the organisation to the directory's events.
    static void subscribe(const GatewayOrg& org) {
        exec("INSERT INTO ruvodev_native.open_webhooks (org_num, name, url, events) VALUES (" + s(org.num) +
             ", '目录', 'https://hooks.example.test/in', ARRAY['org.department.changed', 'org.user.changed'])");
    }
    // The payloads queued for the organisation, oldest first, without their time stamps.
    static Json events(const GatewayOrg& org) {
        Json rows = Json::parse(q("SELECT coalesce(json_agg(payload - 'timestamp' ORDER BY id), '[]') FROM "
                                  "ruvodev_native.open_webhook_deliveries WHERE org_num = " + s(org.num)));
        return rows;
    }

    // Whether the organisation's department tree holds a cycle anywhere.
    static bool has_cycle(std::int32_t org_num) {
        return q("WITH RECURSIVE walk(start, id, depth) AS ("
                 " SELECT id, pid, 1 FROM vorn_common.think_department WHERE org_num = " + s(org_num) +
                 " UNION ALL SELECT w.start, d.pid, w.depth + 1 FROM walk w JOIN vorn_common.think_department d"
                 " ON d.id = w.id AND d.org_num = " + s(org_num) + " WHERE w.depth < 1000 AND w.id <> w.start)"
                 " SELECT EXISTS (SELECT 1 FROM walk WHERE id = start)") == "t";
    }
};

}  // namespace tessaro::testing
