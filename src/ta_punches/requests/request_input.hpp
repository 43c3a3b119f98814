#pragma once
// The bodies and the query of the attendance request routes: a new request (also read by the open
// interface's creation route), a review decision, the list filters and a batch of punch sign-backs.
// Keys that a record does not name are ignored; a repeated key, a missing required key, a value of the
// wrong type or a null where the record allows none is refused by the JSON body reader with 422.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/http/json_decode.hpp"
#include "core/http/record.hpp"

namespace tessaro::ta {

inline std::string default_request_start_hm() { return "09:00"; }
inline std::string default_request_end_hm() { return "18:00"; }
inline std::string default_request_external_source() { return "local"; }

namespace request_input_detail {

// Refuses a null under any of `keys`: those fields are texts, numbers or booleans, never optional.
inline bool refuse_nulls(const Json& j, std::initializer_list<const char*> keys, json_decode::DecodeError& err) {
    if (!j.is_object()) return true;
    for (const char* key : keys)
        if (auto it = j.find(key); it != j.end() && it->is_null()) {
            err.path = key;
            err.message = "invalid type: null, expected a value";
            return false;
        }
    return true;
}

}  // namespace request_input_detail

struct CreateRequestFields {
    std::optional<std::int32_t> user_id;
    std::string request_type;
    std::optional<std::string> sub_type;
    std::string work_date;
    std::optional<std::string> end_date;
    std::optional<std::string> start_hm;
    std::optional<std::string> end_hm;
    std::optional<float> duration_hours;
    std::optional<std::string> reason;
    std::optional<bool> auto_approve;
    std::optional<std::string> external_source;
    std::optional<std::string> external_ref_id;
    TESSARO_FIELDS(CreateRequestFields, user_id, request_type, sub_type, work_date, end_date, start_hm, end_hm,
                   duration_hours, reason, auto_approve, external_source, external_ref_id)
};

// A new attendance request; absent keys take the defaults beside them.
struct CreateRequestInput {
    std::optional<std::int32_t> user_id;  // null or absent: the acting user
    std::string request_type;             // "leave", "field", "trip", "makeup" or "overtime"
    std::string sub_type;
    std::string work_date;                // first day
    std::optional<std::string> end_date;  // null, absent or blank: the first day
    std::string start_hm = default_request_start_hm();
    std::string end_hm = default_request_end_hm();
    float duration_hours = 8.0f;
    std::string reason;
    bool auto_approve = false;
    std::string external_source = default_request_external_source();
    std::string external_ref_id;

    static constexpr std::string_view record_name = "CreateRequestInput";

    static bool decode_json(const Json& j, CreateRequestInput& out, json_decode::DecodeError& err) {
        if (!request_input_detail::refuse_nulls(j,
                                                {"sub_type", "start_hm", "end_hm", "duration_hours", "reason",
                                                 "auto_approve", "external_source", "external_ref_id"},
                                                err))
            return false;
        CreateRequestFields f;
        if (!json_decode::decode(j, f, err)) return false;
        out.user_id = f.user_id;
        out.request_type = std::move(f.request_type);
        out.sub_type = f.sub_type.value_or("");
        out.work_date = std::move(f.work_date);
        out.end_date = std::move(f.end_date);
        out.start_hm = f.start_hm.value_or(default_request_start_hm());
        out.end_hm = f.end_hm.value_or(default_request_end_hm());
        out.duration_hours = f.duration_hours.value_or(8.0f);
        out.reason = f.reason.value_or("");
        out.auto_approve = f.auto_approve.value_or(false);
        out.external_source = f.external_source.value_or(default_request_external_source());
        out.external_ref_id = f.external_ref_id.value_or("");
        return true;
    }
};

struct ReviewRequestFields {
    bool approve = false;
    std::optional<std::string> note;
    TESSARO_FIELDS(ReviewRequestFields, approve, note)
};

// A reviewer's decision: approve (required) and a note.
struct ReviewRequestInput {
    bool approve = false;
    std::string note;

    static constexpr std::string_view record_name = "ReviewRequestInput";

    static bool decode_json(const Json& j, ReviewRequestInput& out, json_decode::DecodeError& err) {
        if (!request_input_detail::refuse_nulls(j, {"note"}, err)) return false;
        ReviewRequestFields f;
        if (!json_decode::decode(j, f, err)) return false;
        out.approve = f.approve;
        out.note = f.note.value_or("");
        return true;
    }
};

// The list filters: exact type and status words (empty: no filter), and only the caller's own.
struct RequestListQuery {
    std::optional<std::string> request_type;
    std::optional<std::string> status;
    std::optional<bool> mine;
    TESSARO_FIELDS(RequestListQuery, request_type, status, mine)
};

struct BatchSignBackFields {
    std::vector<std::int64_t> ids;
    std::optional<std::string> status;
    std::optional<std::string> note;
    TESSARO_FIELDS(BatchSignBackFields, ids, status, note)
};

// Punches to sign back together (required, at most 500), with one status and note for all.
struct BatchSignBackInput {
    std::vector<std::int64_t> ids;
    std::string status = "confirmed";
    std::string note;

    static constexpr std::string_view record_name = "BatchSignBackInput";

    static bool decode_json(const Json& j, BatchSignBackInput& out, json_decode::DecodeError& err) {
        if (!request_input_detail::refuse_nulls(j, {"status", "note"}, err)) return false;
        BatchSignBackFields f;
        if (!json_decode::decode(j, f, err)) return false;
        out.ids = std::move(f.ids);
        out.status = f.status.value_or("confirmed");
        out.note = f.note.value_or("");
        return true;
    }
};

}  // namespace tessaro::ta
