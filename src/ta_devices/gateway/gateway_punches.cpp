/*
 * Reads the posted body into an ordered list of slots, each holding a decoded event or the text of
 * why it could not be decoded, then works through them in that order. A decoded event is matched
 * to an employee, turned into a punch with the device's own data, and handed to the punch intake.
 * Each slot that is answered adds one result at its own position, so a terminal can pair results
 * with the events it sent. The body is read before the device token is checked, so an unreadable
 * body is refused first.
 */
#include "ta_devices/gateway/gateway_punches.hpp"

#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "ta_devices/gateway/device_auth.hpp"
#include "ta_devices/gateway/employee_match.hpp"
#include "ta_punches/intake/punch_intake.hpp"
#include "ta_punches/intake/punch_outcome.hpp"

namespace tessaro::ta_devices {

namespace {

constexpr std::string_view kRefusalPrefix = "Failed to deserialize the JSON body into the target type: ";
// Answers both a body that is no object and a single event that fails to decode; the precise
// reason is dropped there, while batch elements keep theirs.
constexpr std::string_view kNeitherForm = "data did not match any variant of untagged enum GwPunchPayload";

http::Response unreadable_body(std::string_view detail) {
    return http::text_response(422, std::string(kRefusalPrefix) + std::string(detail));
}

// A missing key counts as success and leaves `out` at its default, such as "auto" for
// `punch_type`. A key that is present with null still goes to the decoder, so the field's type
// decides whether null is accepted.
template <class T>
bool read_key(const Json& j, std::string_view key, T& out, json_decode::DecodeError& err) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!json_decode::decode(*it, out, err)) {
        err.nest_in_field(key);
        return false;
    }
    return true;
}

// The answer to an event whose face matches no employee of the organisation.
Json unmatched_result() {
    return Json{{"ok", false},
                {"error", "未匹配到组织员工"},
                {"signback",
                 {{"accepted", false},
                  {"open_door", false},
                  {"display_title", "识别未登记人员"},
                  {"voice_text", "未登记人员，请联系管理员"},
                  {"led_color", "red"}}}};
}

// The answer to one event of a batch that was not recorded: its status and text, so the terminal can
// tell an event to correct (4xx) from one to send again (5xx).
Json refused_result(std::uint16_t status, std::string_view message) {
    return Json{{"ok", false}, {"status", status}, {"error", message}};
}

// A failure holds one of three forms, and the last `std::get` relies on the first two having been
// ruled out. For a ready-made response, a status of 500 or above gets a fixed message instead of
// its body; below that the body is made valid UTF-8, since it becomes a JSON string.
Json failure_result(const Failure& f) {
    if (const auto* e = std::get_if<ApiError>(&f.value)) return refused_result(e->status, e->message);
    if (const auto* e = std::get_if<CodedApiError>(&f.value)) return refused_result(e->status, e->message);
    const auto& answer = std::get<http::Response>(f.value);
    return refused_result(answer.status, answer.status >= 500 ? kDbFailureMessage : text::make_valid_utf8(answer.body));
}

// Device facts come from the authenticated device, not from the event. With a device direction of
// "in", an event of "auto" becomes "in", while an explicit "out" stays "out"; with any direction
// other than "in" or "out", "auto" is passed on.
ta::NewPunch new_punch(const GatewayDevice& device, std::int32_t user_id, const GwPunchEvent& e) {
    ta::NewPunch p;
    p.org_num = device.org_num;
    p.user_id = user_id;
    p.punched_at = e.punched_at;
    // An undirected punch takes the direction of a terminal that only checks in or only checks out.
    p.punch_type = e.punch_type == "auto" && (device.direction == "in" || device.direction == "out")
                       ? device.direction
                       : e.punch_type;
    p.source_type = device.device_type;
    p.device_id = device.id;
    p.device_name = device.name;
    p.verify_mode = e.verify_mode;
    p.confidence = e.confidence;
    p.temperature = e.temperature;
    p.location_text = device.location;
    // The device's id keeps two terminals' event ids apart.
    std::string event_id = text::trimmed(e.event_id);
    // Device 5 and event id " 77 " give "dev:5:77". An id that is blank after trimming sets
    // nothing, because otherwise all events without an id would share one key per device.
    if (!event_id.empty()) p.external_event_id = "dev:" + std::to_string(device.id) + ":" + event_id;
    return p;
}

}  // namespace

bool GwPunchEvent::decode_json(const Json& j, GwPunchEvent& out, json_decode::DecodeError& err) {
    if (!j.is_object()) {
        err.message = "invalid type: " + json_decode::describe(j) + ", expected struct GwPunchEvent";
        return false;
    }
    // Both names fill the same field, so having both is refused as a duplicate, even when their
    // values agree.
    if (j.contains("event_id") && j.contains("external_event_id")) {
        err.message = "duplicate field `event_id`";
        return false;
    }
    const char* id_key = j.contains("external_event_id") ? "external_event_id" : "event_id";
    // The chain stops at the first key that fails, so `err` describes that key alone and `out` may
    // be partly filled; callers discard it on failure. `id_key` makes an error name the spelling
    // the terminal used.
    return read_key(j, "user_id", out.user_id, err) && read_key(j, "employee_no", out.employee_no, err) &&
           read_key(j, "card_no", out.card_no, err) && read_key(j, "name", out.name, err) &&
           read_key(j, "punched_at", out.punched_at, err) && read_key(j, "punch_type", out.punch_type, err) &&
           read_key(j, "verify_mode", out.verify_mode, err) && read_key(j, "confidence", out.confidence, err) &&
           read_key(j, "temperature", out.temperature, err) && read_key(j, id_key, out.event_id, err);
}

Result<GwPunchBatch> read_gateway_punches(const http::Request& req) {
    TRY(Json body, http::read_json<Json>(req));
    if (!body.is_object()) return std::unexpected(unreadable_body(kNeitherForm));

    GwPunchBatch out;
    auto events = body.find("events");
    // Presence of the key alone picks the form: `events` set to null is still a batch and is
    // refused below as no array.
    if (events == body.end()) {
        GwPunchEvent one;
        json_decode::DecodeError err;
        if (!json_decode::decode(body, one, err)) return std::unexpected(unreadable_body(kNeitherForm));
        out.events.emplace_back(std::move(one));
        return out;
    }

    out.batch = true;
    if (!events->is_array())
        return std::unexpected(unreadable_body("events: invalid type: " + json_decode::describe(*events) +
                                               ", expected a sequence"));
    // Checked before any element is decoded: 200 events pass, 201 refuse the whole body.
    if (events->size() > kMaxBatchEvents)
        return std::unexpected(unreadable_body("events: invalid length " + std::to_string(events->size()) +
                                               ", expected at most " + std::to_string(kMaxBatchEvents) + " events"));
    out.events.reserve(events->size());
    for (std::size_t i = 0; i < events->size(); ++i) {
        GwPunchEvent e;
        json_decode::DecodeError err;
        if (json_decode::decode((*events)[i], e, err)) {
            out.events.emplace_back(std::move(e));
        } else {
            // The path is built from the inside out: `read_key` has already added the field, then
            // come the index and `events`. Swapping these two calls would garble the location.
            err.nest_in_index(i);
            err.nest_in_field("events");
            // The text takes the slot of the failed element, which keeps later results aligned
            // with their events.
            out.events.emplace_back(err.text());
        }
    }
    return out;
}

Result<http::Response> receive_gateway_punches(http::Request& req, const db::DbPool& pool) {
    TRY(GwPunchBatch payload, read_gateway_punches(req));
    TRY(GatewayDevice device, authenticate_device_token(req.headers, pool));

    Json results = Json::array();
    for (const auto& slot : payload.events) {
        if (const auto* invalid = std::get_if<std::string>(&slot)) {
            results.push_back(refused_result(422, *invalid));
            continue;
        }
        const GwPunchEvent& e = std::get<GwPunchEvent>(slot);
        auto user = resolve_gateway_employee(pool, device.org_num,
                                             EmployeeClues{e.user_id, e.employee_no, e.card_no, e.name});
        if (!user) {
            results.push_back(unmatched_result());
            continue;
        }
        auto outcome = ta::record_punch(pool, new_punch(device, *user, e), "", std::nullopt);
        if (outcome) {
            results.push_back(ta::punch_outcome_json(*outcome));
        } else if (payload.batch) {
            // Within a batch a refusal becomes this event's result and the loop goes on, so it
            // cannot undo or block the other events.
            results.push_back(failure_result(outcome.error()));
        } else {
            // One event on its own is answered with the intake's refusal itself.
            return std::unexpected(std::move(outcome).error());
        }
    }

    // The count decides here, not `batch`: a batch of one gets the bare result without the
    // wrapper, while an empty `events` array gets `processed` 0 and an empty list.
    if (results.size() == 1) return json_response(results[0]);
    // Taken before `results` is moved into the answer. It counts answered events, refused and
    // unmatched ones included, not punches recorded.
    const auto processed = static_cast<std::int64_t>(results.size());
    return json_response(Json{{"ok", true}, {"processed", processed}, {"results", std::move(results)}});
}

}  // namespace tessaro::ta_devices
