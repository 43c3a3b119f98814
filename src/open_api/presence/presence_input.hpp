#pragma once
// The body of a presence report: one event record, or an object whose "items" (also "events") holds a
// list of them. Every record of the body is read before any is processed, so one malformed record
// refuses the whole body with 422. Within a record: unknown keys are ignored; a key given together with
// its alias is refused; the five employee references, "confidence", "occurred_at" and "extra_json"
// take null as absence, the other text keys refuse it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/json_decode.hpp"

namespace tessaro::open_api::presence {

struct OpenPresenceEventItem {
    std::optional<std::int32_t> user_id;
    std::optional<std::string> external_id;
    std::optional<std::string> employee_no;
    std::optional<std::string> card_no;
    std::optional<std::string> username;
    std::string event_type;
    std::optional<Json> occurred_at;  // also "timestamp"
    std::string device_code;
    std::string device_name;
    std::string zone;  // also "location_text"
    std::string verify_mode = "face";
    std::optional<double> confidence;
    std::string snapshot_url;
    std::string external_event_id;  // also "event_id"
    std::string note;
    std::optional<Json> extra_json;

    static constexpr std::string_view record_name = "OpenPresenceEventItem";
    static bool decode_json(const Json& j, OpenPresenceEventItem& out, json_decode::DecodeError& err);
};

struct OpenPresenceIngestPayload {
    std::vector<OpenPresenceEventItem> items;
    bool single = false;  // the body was one record

    static constexpr std::string_view record_name = "OpenPresenceIngestPayload";
    static bool decode_json(const Json& j, OpenPresenceIngestPayload& out, json_decode::DecodeError& err);
};

}  // namespace tessaro::open_api::presence
