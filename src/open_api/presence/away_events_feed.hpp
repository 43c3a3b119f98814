#pragma once
// The organisation's away segments (from punches and from presence events) for the open interface,
// page by page in id order: filtered by work date (compared as text), employee, department with its
// active sub-departments (the employee's current department), status and source, and continued with
// the id of the last row seen. Reads only.

#include <cstdint>
#include <optional>
#include <string>

#include "core/http/record.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api::presence {

struct AwayEventsQuery {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::int32_t> department_id;
    std::optional<std::string> user_ref;
    std::optional<std::string> status;
    std::optional<std::string> source_type;
    std::optional<std::int64_t> after_id;
    std::optional<std::int64_t> limit;
    TESSARO_FIELDS(AwayEventsQuery, from, to, department_id, user_ref, status, source_type, after_id, limit)
};

inline constexpr std::int64_t kDefaultAwayEventsPage = 100;
inline constexpr std::int64_t kMaxAwayEventsPage = 500;

OpenResult<OpenAnswer> list_away_events_body(const OpenCall& call, AwayEventsQuery query);

}  // namespace tessaro::open_api::presence
