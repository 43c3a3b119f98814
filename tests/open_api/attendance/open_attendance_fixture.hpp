#pragma once
// The open attendance suites' fixture: the gateway fixture's organisations and keys, a key holding
// every attendance scope, JSON calls with that key, and the rows the routes write read back.

#include <string>

#include "open_api/gateway_fixture.hpp"

namespace tessaro::testing {

class OpenAttendanceTest : public GatewayTest {
protected:
    struct Org {
        GatewayOrg org;
        ApiKey key;
    };

    static Org make_attendance_org(std::vector<std::string> scopes = {"attendance:read", "attendance:write",
                                                                      "devices:write", "reports:read"}) {
        Org o{make_org(), {}};
        o.key = insert_key(o.org, {.scopes = std::move(scopes)});
        return o;
    }

    static HttpResult open_json(const ApiKey& key, std::string_view method, std::string_view path, const Json& body,
                                HeaderList more = {}) {
        return call(method, path, bearer(key, std::move(more)), body);
    }
    static HttpResult open_get(const ApiKey& key, std::string_view path, HeaderList more = {}) {
        return call("GET", path, bearer(key, std::move(more)));
    }
    // A body sent as it is, with the given content type ("" for none).
    static HttpResult open_raw(const ApiKey& key, std::string_view method, std::string_view path,
                               std::string_view content_type, std::string_view body) {
        HeaderList headers = bearer(key);
        if (!content_type.empty()) headers.emplace_back("Content-Type", std::string(content_type));
        return server().client().request(method, path, headers, body);
    }

    // One row of a query as JSON: `select` is the inside of json_build_object(...).
    static Json row_json(const std::string& select, const std::string& from_where) {
        std::string text = q("SELECT coalesce((SELECT row_to_json(t)::text FROM (SELECT " + select + " " + from_where +
                             ") t), 'null')");
        return Json::parse(text);
    }
    static std::int64_t count(const std::string& from_where) { return std::stoll(q("SELECT count(*) " + from_where)); }
};

}  // namespace tessaro::testing
