#pragma once
// Rows of the stranger capture tests: captures with the columns a case names, pictures in the legacy
// media store, and the server's routes with a session (the attendance route fixture).

#include <cstdint>
#include <string>
#include <vector>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta::testing {

class StrangerRoutes : public AttendanceRoutes {
protected:
    // A capture of the organisation; `columns` and `values` add ", col1, col2" / ", v1, v2".
    static std::int64_t capture(int org, const std::string& columns = "", const std::string& values = "") {
        return id_of("INSERT INTO attendance_native.stranger_captures (org_num" + columns + ") VALUES (" + n(org) +
                     values + ") RETURNING id");
    }
    // `count` captures of the organisation in one statement, with the same extra columns; their ids in
    // ascending order.
    static std::vector<std::int64_t> captures(int org, int count, const std::string& columns = "",
                                              const std::string& values = "") {
        std::string ids = scalar("WITH made AS (INSERT INTO attendance_native.stranger_captures (org_num" + columns +
                                 ") SELECT " + n(org) + values + " FROM generate_series(1, " + n(count) +
                                 ") RETURNING id) SELECT string_agg(id::text, ',' ORDER BY id) FROM made");
        std::vector<std::int64_t> out;
        for (std::size_t at = 0; at < ids.size();) {
            std::size_t comma = ids.find(',', at);
            if (comma == std::string::npos) comma = ids.size();
            out.push_back(std::stoll(ids.substr(at, comma - at)));
            at = comma + 1;
        }
        return out;
    }
    // A capture at a moment (Unix seconds).
    static std::int64_t capture_at(int org, std::int64_t moment, const std::string& columns = "",
                                   const std::string& values = "") {
        return capture(org, ", captured_at" + columns, ", to_timestamp(" + n(moment) + ")" + values);
    }
    // A picture of the legacy media store holding `bytes` (Base64 given).
    static std::int64_t media(int org, const std::string& base64 = "aGk=", const std::string& mime = "image/jpeg") {
        return id_of("INSERT INTO attendance_native.legacy_media (org_num, mime_type, data_base64) VALUES (" + n(org) +
                     ", " + q(mime) + ", " + q(base64) + ") RETURNING id");
    }
    static bool media_exists(std::int64_t id) {
        return scalar("SELECT count(*) FROM attendance_native.legacy_media WHERE id = " + n(id)) == "1";
    }
    static std::string signed_link(std::int64_t media_id) {
        return "/apikey.php/media/file/" + n(media_id) + "/0123456789ab?org=1&exp=1999999999&sig=abc";
    }
    static tessaro::testing::HttpResult send(const std::string& token, const std::string& method,
                                             const std::string& target, const Json& body) {
        return server_->client().send_json(method, target, body,
                                           {{"Cookie", "ruvodev_session=" + token}, {"x-meeting-action", "1"}});
    }
    static tessaro::testing::HttpResult del(const std::string& token, const std::string& target) {
        return server_->client().request("DELETE", target,
                                         {{"Cookie", "ruvodev_session=" + token}, {"x-meeting-action", "1"}});
    }
    static std::string error_of(const tessaro::testing::HttpResult& r) {
        auto j = r.json();
        return j.is_object() ? j.value("error", std::string()) : r.body;
    }
};

}  // namespace tessaro::ta::testing
