#include "open_api/presence/presence_input.hpp"

namespace tessaro::open_api::presence {

bool OpenPresenceIngestPayload::decode_json(const Json& j, OpenPresenceIngestPayload& out,
                                            json_decode::DecodeError& err) {
    // The list form first: an object whose "items" (or "events", not both) is a list of well-formed
    // records; then the object as one record.
    if (j.is_object()) {
        auto items = j.find("items");
        auto events = j.find("events");
        const Json* list = items != j.end() && events != j.end() ? nullptr
                           : items != j.end()                    ? &*items
                           : events != j.end()                   ? &*events
                                                                 : nullptr;
        RecordError ignored;
        if (list && list->is_array()) {
            std::vector<OpenPresenceEventItem> records;
            if (decode_open_value(*list, records, ignored)) {
                out.items = std::move(records);
                out.single = false;
                return true;
            }
        }
        OpenPresenceEventItem one;
        if (decode_open_value(j, one, ignored)) {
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
