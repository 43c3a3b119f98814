#pragma once
// The URL queries of the roster views. Keys match exactly; other keys are ignored; a text takes the
// decoded value as it is (an empty value is an empty text), an integer must parse within its width, a
// key given twice is refused (the query reader's 400 "Failed to deserialize query string: ...").

#include <cstdint>
#include <optional>
#include <string>

#include "core/http/record.hpp"

namespace tessaro::ta {

// The roster grid, its CSV export and the roster workbook export.
struct RosterQuery {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> query;
    std::optional<std::int32_t> department_id;
    std::optional<std::string> department_ids;  // ids between commas or white space
    std::optional<std::int64_t> group_id;
    std::optional<std::int64_t> shift_id;
    std::optional<std::string> user_ids;  // ids between commas or white space
    std::optional<std::string> schedule_state;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    TESSARO_FIELDS(RosterQuery, from, to, query, department_id, department_ids, group_id, shift_id, user_ids,
                   schedule_state, page, page_size)
};

// The staff picker: the grid's keys without `department_id` and `user_ids`, and `ids_only` ("true" or
// "false" only).
struct StaffPickerQuery {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> query;
    std::optional<std::string> department_ids;
    std::optional<std::int64_t> group_id;
    std::optional<std::int64_t> shift_id;
    std::optional<std::string> schedule_state;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    std::optional<bool> ids_only;
    TESSARO_FIELDS(StaffPickerQuery, from, to, query, department_ids, group_id, shift_id, schedule_state, page,
                   page_size, ids_only)
};

}  // namespace tessaro::ta
