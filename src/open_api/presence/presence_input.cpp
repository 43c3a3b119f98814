#include "open_api/presence/presence_input.hpp"

namespace tessaro::open_api::presence {

namespace {

// The member under its name or its alias; a failure when both are given.
bool member(const Json& j, std::string_view name, std::string_view alias, const Json*& out,
            json_decode::DecodeError& err) {
    out = nullptr;
    auto a = j.find(name);
    if (a != j.end()) out = &*a;
    if (!alias.empty()) {
        auto b = j.find(alias);
        if (b != j.end()) {
            if (out) {
                err.message = "duplicate field `" + std::string(alias) + "`";
                return false;
            }
            out = &*b;
        }
    }
    return true;
}

// An optional member: absent or null give none.
template <class T>
bool read_optional(const Json& j, std::string_view name, std::string_view alias, std::optional<T>& out,
                   json_decode::DecodeError& err) {
    const Json* value = nullptr;
    if (!member(j, name, alias, value, err)) return false;
    if (!value || value->is_null()) {
        out = std::nullopt;
        return true;
    }
    T v{};
    if (!json_decode::decode(*value, v, err)) {
        err.nest_in_field(name);
        return false;
    }
    out = std::move(v);
    return true;
}

// A text member with a default: absent keeps the default, null and other types are refused.
bool read_text(const Json& j, std::string_view name, std::string_view alias, std::string& out,
               json_decode::DecodeError& err, bool required = false) {
    const Json* value = nullptr;
    if (!member(j, name, alias, value, err)) return false;
    if (!value) {
        if (!required) return true;
        err.message = "missing field `" + std::string(name) + "`";
        return false;
    }
    if (!value->is_string()) {
        err.message = "invalid type: " + json_decode::describe(*value) + ", expected a string";
        err.nest_in_field(name);
        return false;
    }
    out = value->get_ref<const std::string&>();
    return true;
}

// Any JSON value, null being absence.
bool read_any(const Json& j, std::string_view name, std::string_view alias, std::optional<Json>& out,
              json_decode::DecodeError& err) {
    const Json* value = nullptr;
    if (!member(j, name, alias, value, err)) return false;
    if (!value || value->is_null()) out = std::nullopt;
    else out = *value;
    return true;
}

}  // namespace

bool OpenPresenceEventItem::decode_json(const Json& j, OpenPresenceEventItem& out, json_decode::DecodeError& err) {
    if (!j.is_object()) {
        err.message = "invalid type: " + json_decode::describe(j) + ", expected struct OpenPresenceEventItem";
        return false;
    }
    OpenPresenceEventItem item;
    bool ok = read_optional(j, "user_id", "", item.user_id, err) &&
              read_optional(j, "external_id", "", item.external_id, err) &&
              read_optional(j, "employee_no", "", item.employee_no, err) &&
              read_optional(j, "card_no", "", item.card_no, err) &&
              read_optional(j, "username", "", item.username, err) &&
              read_text(j, "event_type", "", item.event_type, err, true) &&
              read_any(j, "occurred_at", "timestamp", item.occurred_at, err) &&
              read_text(j, "device_code", "", item.device_code, err) &&
              read_text(j, "device_name", "", item.device_name, err) &&
              read_text(j, "zone", "location_text", item.zone, err) &&
              read_text(j, "verify_mode", "", item.verify_mode, err) &&
              read_optional(j, "confidence", "", item.confidence, err) &&
              read_text(j, "snapshot_url", "", item.snapshot_url, err) &&
              read_text(j, "external_event_id", "event_id", item.external_event_id, err) &&
              read_text(j, "note", "", item.note, err) && read_any(j, "extra_json", "", item.extra_json, err);
    if (!ok) return false;
    out = std::move(item);
    return true;
}

bool OpenPresenceIngestPayload::decode_json(const Json& j, OpenPresenceIngestPayload& out,
                                            json_decode::DecodeError& err) {
    // The list form first: an object whose "items" (or "events") is a list of well-formed records.
    if (j.is_object()) {
        json_decode::DecodeError ignored;
        const Json* list = nullptr;
        if (member(j, "items", "events", list, ignored) && list && list->is_array()) {
            std::vector<OpenPresenceEventItem> items;
            if (json_decode::decode(*list, items, ignored)) {
                out.items = std::move(items);
                out.single = false;
                return true;
            }
        }
        OpenPresenceEventItem one;
        if (OpenPresenceEventItem::decode_json(j, one, ignored)) {
            out.items.clear();
            out.items.push_back(std::move(one));
            out.single = true;
            return true;
        }
    }
    err.message = "data did not match any variant of untagged enum OpenPresenceIngestPayload";
    return false;
}

}  // namespace tessaro::open_api::presence
