#pragma once
// The gateway suites' fixture: the program's database and real server, an organisation of its own
// for each test (an administrator with a session and the settings permission), API keys written
// straight into the key table with a text the test knows, and the key's call-log rows read back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "open_api/scopes.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {

using Json = nlohmann::json;

struct GatewayOrg {
    std::int32_t num = 0;
    std::int32_t admin_role = 0;
    std::int32_t admin_id = 0;
    std::string admin_token;
};

struct ApiKey {
    std::int64_t id = 0;
    std::string text;
};

struct KeySpec {
    std::vector<std::string> scopes = {"org:read"};
    std::optional<std::int32_t> actor;  // the organisation's administrator when not given
    bool enabled = true;
    std::string expires_at = "NULL";  // an SQL expression
    std::string platform = "custom";
    std::string name = "集成应用";
};

class GatewayTest : public DatabaseTest {
protected:
    static ServerProcess& server() { return shared_server(); }

    // A new organisation whose administrator (level 2, settings permission 33) is signed in.
    static GatewayOrg make_org() {
        GatewayOrg org;
        org.num = next_org_++;
        org.admin_role = insert_role(db(), {.org_num = org.num, .title = "系统管理员", .rules = "29,30,31,33,34,36", .scope = 2});
        org.admin_id = insert_account(db(), {.org_num = org.num, .username = "admin" + std::to_string(org.num),
                                             .real_name = "管理员", .role_id = org.admin_role});
        org.admin_token = insert_session(db(), org.admin_id);
        return org;
    }

    // An employee of the organisation with a role of its own.
    static std::int32_t employee(const GatewayOrg& org, const std::string& username, std::int32_t scope = 1,
                                 bool readonly = false, std::int32_t disable = 1, std::int32_t is_delete = 0) {
        std::int32_t role = insert_role(db(), {.org_num = org.num, .title = readonly ? "审计员" : "员工", .rules = "30",
                                               .scope = scope, .readonly = readonly});
        return insert_account(db(), {.org_num = org.num, .username = username, .real_name = username + "的名字",
                                     .role_id = role, .disable = disable, .is_delete = is_delete});
    }

    static std::string new_key_text() {
        static std::atomic<std::uint64_t> counter{0};
        char hex[49];
        std::snprintf(hex, sizeof hex, "%016llx%016llx%016llx", 0x2700000000000000ULL + counter++,
                      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()),
                      0xabcdefULL);
        return std::string(open_api::kApiKeyPrefix) + hex;
    }

    static ApiKey insert_key(const GatewayOrg& org, const KeySpec& spec = {}) {
        ApiKey key{0, new_key_text()};
        std::string scopes = "ARRAY[";
        for (std::size_t i = 0; i < spec.scopes.size(); ++i) scopes += (i ? "," : "") + sql_text(spec.scopes[i]);
        scopes += "]::text[]";
        key.id = id_of(
            "INSERT INTO ruvodev_native.api_keys (org_num, name, key_prefix, key_hash, scopes, actor_user_id, platform, "
            "enabled, expires_at, created_by) VALUES (" +
            std::to_string(org.num) + ", " + sql_text(spec.name) + ", " + sql_text(key.text.substr(0, 16)) + ", " +
            "encode(sha256(convert_to(" + sql_text(key.text) + ", 'UTF8')), 'hex'), " + scopes + ", " +
            std::to_string(spec.actor.value_or(org.admin_id)) + ", " + sql_text(spec.platform) + ", " +
            (spec.enabled ? "true" : "false") + ", " + spec.expires_at + ", " + std::to_string(org.admin_id) +
            ") RETURNING id");
        return key;
    }

    static HeaderList bearer(const ApiKey& key, HeaderList more = {}) {
        more.emplace_back("Authorization", "Bearer " + key.text);
        return more;
    }

    static HttpResult call(std::string_view method, std::string_view path, const HeaderList& headers = {},
                           const std::optional<Json>& body = std::nullopt) {
        auto client = server().client();
        return body ? client.send_json(method, path, *body, headers) : client.request(method, path, headers);
    }

    // A console call of the organisation's administrator (cookie and action header).
    static HttpResult console(const GatewayOrg& org, std::string_view method, std::string_view path,
                              const std::optional<Json>& body = std::nullopt) {
        return call(method, path, {{"Cookie", "ruvodev_session=" + org.admin_token}, {"x-meeting-action", "1"}}, body);
    }

    static std::string q(const std::string& sql) { return db().scalar(sql); }

    static std::int64_t log_count(const ApiKey& key) {
        return std::stoll(q("SELECT count(*) FROM ruvodev_native.api_key_logs WHERE key_id = " + std::to_string(key.id)));
    }

    // The key's call-log rows, oldest first, once at least `n` are there (rows of calls that reached
    // their route are written by a background writer, shortly after the answer).
    static Json log_rows(const ApiKey& key, std::size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (static_cast<std::size_t>(log_count(key)) < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Json::parse(q("SELECT coalesce(json_agg(json_build_object('method', method, 'path', path, 'action', action, "
                             "'actor_ext_id', actor_ext_id, 'status_code', status_code, 'ok', ok, 'error_code', "
                             "error_code, 'error_message', error_message, 'client_ip', client_ip, 'key_prefix', "
                             "key_prefix, 'key_name', key_name, 'org_num', org_num) ORDER BY id), '[]') "
                             "FROM ruvodev_native.api_key_logs WHERE key_id = " +
                             std::to_string(key.id)));
    }

    // The key's counters: "requests|errors|last_error|used".
    static std::string counters(const ApiKey& key) {
        return q("SELECT request_count || '|' || error_count || '|' || last_error || '|' || (last_used_at IS NOT NULL) "
                 "FROM ruvodev_native.api_keys WHERE id = " +
                 std::to_string(key.id));
    }

    static inline std::atomic<std::int32_t> next_org_{27000};
};

// The open failure envelope.
inline std::string open_error(std::string_view code, std::string_view message) {
    return Json{{"code", code}, {"error", message}, {"ok", false}}.dump();
}

}  // namespace tessaro::testing
