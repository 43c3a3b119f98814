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
#include <tuple>
#include <vector>

#include "core/http/json_decode.hpp"
#include "open_api/open_record.hpp"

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
    static constexpr auto open_fields() {
        using T = OpenPresenceEventItem;
        return std::tuple{open_field("user_id", &T::user_id),
                          open_field("external_id", &T::external_id),
                          open_field("employee_no", &T::employee_no),
                          open_field("card_no", &T::card_no),
                          open_field("username", &T::username),
                          required("event_type", &T::event_type),
                          open_field("occurred_at", &T::occurred_at, {"timestamp"}),
                          open_field("device_code", &T::device_code),
                          open_field("device_name", &T::device_name),
                          open_field("zone", &T::zone, {"location_text"}),
                          open_field("verify_mode", &T::verify_mode),
                          open_field("confidence", &T::confidence),
                          open_field("snapshot_url", &T::snapshot_url),
                          open_field("external_event_id", &T::external_event_id, {"event_id"}),
                          open_field("note", &T::note),
                          open_field("extra_json", &T::extra_json)};
    }
};

struct OpenPresenceIngestPayload {
    std::vector<OpenPresenceEventItem> items;
    bool single = false;  // the body was one record

    static constexpr std::string_view record_name = "OpenPresenceIngestPayload";
    static bool decode_json(const Json& j, OpenPresenceIngestPayload& out, json_decode::DecodeError& err);
};

}  // namespace tessaro::open_api::presence
