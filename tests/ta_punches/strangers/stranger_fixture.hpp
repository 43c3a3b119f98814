#pragma once
// Rows of the stranger capture tests: captures with the columns a case names, pictures in the legacy
// media store, and the server's routes with a session (the attendance route fixture).

#include <cstdint>
#include <string>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta::testing {

class StrangerRoutes : public AttendanceRoutes {
protected:
    // A capture of the organisation; `columns` and `values` add ", col1, col2" / ", v1, v2".
    static std::int64_t capture(int org, const std::string& columns = "", const std::string& values = "") {
        return id_of("INSERT INTO attendance_native.stranger_captures (org_num" + columns + ") VALUES (" + n(org) +
                     values + ") RETURNING id");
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
