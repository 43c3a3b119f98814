#pragma once
// A terminal's punches: one recognition event, or a batch of up to 200 under the key `events`. Each
// event is matched to an employee and handed to record_punch, the one punch intake, under an outside
// event id made of the device and the terminal's own event id, so a resent event is answered with the
// punch it made instead of a second one. The answer tells the terminal per event what to show and say.
//
// A batch is answered event by event: an element that is not a valid event, an employee that cannot be
// matched and a punch the intake refuses each give that event's own result, and the other events are
// still recorded, so a terminal that resends the batch gets every recorded event back as a replay. A
// body with `events` that is not an array of at most 200 elements is refused whole with 422.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/json_decode.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta_devices {

inline constexpr std::size_t kMaxBatchEvents = 200;

// One recognition event. Every key may be left out; null counts as absent except for `punch_type`,
// `verify_mode` and `event_id` (or its other name `external_event_id`), where it makes the event
// invalid, as does a value of the wrong type or a key given twice.
struct GwPunchEvent {
    std::optional<std::int32_t> user_id;
    std::optional<std::string> employee_no;
    std::optional<std::string> card_no;
    std::optional<std::string> name;
    std::optional<std::int64_t> punched_at;  // Unix seconds; absent: the moment of processing
    std::string punch_type = "auto";
    std::string verify_mode = "face";
    std::optional<float> confidence;
    std::optional<float> temperature;
    std::string event_id;

    static constexpr std::string_view record_name = "GwPunchEvent";
    static bool decode_json(const Json& j, GwPunchEvent& out, json_decode::DecodeError& err);
};

// The events of a body in their order: each a valid event, or the reason its element is not one.
struct GwPunchBatch {
    bool batch = false;  // the body had `events`
    std::vector<std::variant<GwPunchEvent, std::string>> events;
};

// Reads the body: 415, 413 and 400 as every JSON body; 422 for a body that is neither a batch nor one
// valid event, for `events` that is not an array, and for a batch of more than 200 events.
Result<GwPunchBatch> read_gateway_punches(const http::Request& req);

// POST /api/ta/device-gateway/punch
Result<http::Response> receive_gateway_punches(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
