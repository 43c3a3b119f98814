/*
 * Turns one pushed event into one punch. The request is read, the device authenticated and
 * compared with the path, the event matched to an employee, and only then is the punch recorded;
 * each step returns its error at once, so a refused push records nothing. The organisation,
 * direction and location come from the authenticated device, not from the body.
 */
#include "ta_devices/camera/event_push.hpp"

#include <optional>
#include <string>

#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "ta_devices/camera/hik_event.hpp"
#include "ta_devices/gateway/device_auth.hpp"
#include "ta_devices/gateway/employee_match.hpp"
#include "ta_punches/intake/punch_intake.hpp"

namespace tessaro::ta_devices::camera {

namespace {

constexpr ApiError kNoToken{401, "海康回调缺少设备鉴权 Token (X-Device-Token 或 ?token=)"};
constexpr ApiError kOtherDevice{403, "设备 Token 与回调路径中的设备编号不匹配"};

struct HikvisionPushQuery {
    std::optional<std::string> token;
    TESSARO_FIELDS(HikvisionPushQuery, token)
};

bool is_header_value(std::string_view s) {
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and count as
    // control characters.
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Ignores ASCII case, so "CAM-01" in the path matches a device code of "cam-01".
bool same_code(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

// The event's own time; a wrapped event may carry it only in the alert around it ("dateTime").
std::optional<std::int64_t> event_moment(const Json& body, const HikEvent& e) {
    // A time that is present but unreadable does not end the search; the outer "dateTime" is still
    // tried.
    if (e.time)
        if (auto t = parse_rfc3339_seconds(*e.time)) return t;
    if (body.is_object())
        if (auto it = body.find("dateTime"); it != body.end() && it->is_string())
            return parse_rfc3339_seconds(it->get<std::string>());
    return std::nullopt;
}

}  // namespace

Result<http::Response> receive_hikvision_event(http::Request& req, const db::DbPool& pool) {
    TRY(std::string path_code, http::path_param<std::string>(req, "device_code"));
    TRY(HikvisionPushQuery query, http::read_query<HikvisionPushQuery>(req));
    TRY(Json body, http::read_json<Json>(req));

    // A copy, so that the query's token can be added for authentication without changing the
    // request.
    http::Headers headers = req.headers;
    // A header takes precedence: the query's token is looked at only when neither header was sent.
    if (!headers.contains("x-device-token") && !headers.contains("authorization")) {
        std::string token = text::trimmed(query.token.value_or(""));
        if (token.empty()) return std::unexpected(kNoToken);
        if (is_header_value(token)) headers.set("x-device-token", token);
    }
    TRY(GatewayDevice device, authenticate_device_token(headers, pool));
    if (!same_code(text::trim(path_code), device.device_code)) return std::unexpected(kOtherDevice);

    // Points into body, so body must stay alive and unchanged while event is used.
    const Json* event = &body;
    if (body.is_object())
        if (auto it = body.find("AccessControllerEvent"); it != body.end()) event = &*it;
    HikEvent e = read_hik_event(*event, "subEventType");
    TRY(std::int32_t user_id, resolve_gateway_employee(pool, device.org_num,
                                                       EmployeeClues{std::nullopt, e.employee_no, e.card_no, e.name}));

    ta::NewPunch p;
    p.org_num = device.org_num;
    p.user_id = user_id;
    // Gets the whole body and not just the event, because the fallback time stands beside the
    // wrapped event.
    p.punched_at = event_moment(body, e);
    p.punch_type = hik_punch_type(device.direction);
    p.source_type = "hikvision";
    p.device_id = device.id;
    p.device_name = device.name;
    p.location_text = device.location;
    p.verify_mode = hik_verify_mode(e.sub_type);
    p.confidence = e.similarity;
    p.temperature = e.temperature;
    p.external_event_id = hik_external_event_id(device.id, e.serial_no);
    p.note = "海康门禁事件实时上报";
    TRY(ta::PunchOutcome outcome, ta::record_punch(pool, p, "", std::nullopt));
    return json_response(ta::punch_outcome_json(outcome));
}

}  // namespace tessaro::ta_devices::camera
