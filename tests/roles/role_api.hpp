#pragma once
// The role suites' fixture: the program's database and real server, and an organisation of its own
// for each test (an administrator with a session, departments, roles), so tests see only their own
// rows.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {

using Json = nlohmann::json;

// Every rule this system shows, plus rule 6 (inactive in the catalogue).
inline const std::string kAdminRules = "1,2,6,22,29,30,31,33,34,35,36,37,39,61,495,496,557";

struct Org {
    std::int32_t num = 0;
    std::int32_t admin_role = 0;
    std::int32_t admin_id = 0;
    std::string admin_token;
};

class RoleApi : public DatabaseTest {
protected:
    static ServerProcess& server() { return shared_server(); }

    // A new organisation with an administrator (level 2, `rules`) signed in.
    static Org make_org(const std::string& rules = kAdminRules, bool audit = true) {
        Org org;
        org.num = next_org_++;
        org.admin_role = insert_role(db(), {.org_num = org.num, .title = "系统管理员", .rules = rules, .scope = 2, .audit = audit});
        org.admin_id = insert_account(db(), {.org_num = org.num, .username = "admin", .role_id = org.admin_role});
        org.admin_token = insert_session(db(), org.admin_id);
        return org;
    }

    // A console call with the session cookie and the action header.
    static HttpResult call(const std::string& token, std::string_view method, std::string_view path,
                           const std::optional<Json>& body = std::nullopt) {
        HeaderList h{{"x-meeting-action", "1"}};
        if (!token.empty()) h.emplace_back("Cookie", "ruvodev_session=" + token);
        auto client = server().client();
        return body ? client.send_json(method, path, *body, h) : client.request(method, path, h);
    }

    static std::string q(std::string_view sql) { return db().scalar(std::string(sql)); }
    static std::string version_of(std::int32_t role) {
        return q("SELECT xmin::text FROM vorn_common.think_auth_group WHERE id=" + std::to_string(role));
    }
    static std::int32_t department(std::int32_t org, const std::string& name, int status = 1, int sort = 0) {
        return insert_department(db(), {.org_num = org, .name = name, .status = status, .sort = sort});
    }
    // Whether the account still has a session row.
    static bool signed_in(std::int32_t user) {
        return q("SELECT count(*) FROM ruvodev_native.sessions WHERE uid=" + std::to_string(user)) != "0";
    }

    // The organisation's audit rows, oldest first: "action:resource by actor" joined by "; ".
    static std::string audit_rows(const Org& org) {
        return q("SELECT coalesce(string_agg(action || ':' || resource_id || ' by ' || actor, '; ' ORDER BY id), '') "
                 "FROM ruvodev_native.audit WHERE org=" + std::to_string(org.num));
    }

    static inline std::atomic<std::int32_t> next_org_{1000};
};

inline std::string error_body(std::string_view message) { return Json{{"error", message}}.dump(); }

}  // namespace tessaro::testing
