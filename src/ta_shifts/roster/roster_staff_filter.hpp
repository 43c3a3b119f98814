#pragma once
// The employee filter that the roster grid and the staff picker share: the active employees of the
// organisation, narrowed by the actor's scope, a member list, a text searched in names, account,
// employee number, phone and department name, whether they have roster cells in the window, and a
// shift they work in the window. Every value is bound; an absent filter is bound as NULL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

struct RosterStaffFilter {
    ScopeFilter scope;                                 // $2, $3
    std::optional<std::vector<std::int32_t>> members;  // $4: an empty list lets nobody through
    std::optional<std::string> pattern;                // $5: a LIKE pattern of lower-case text
    std::optional<std::string> state;                  // $6: "scheduled" or "unscheduled"
    std::string first_date;                            // $7
    std::string last_date;                             // $8
    std::optional<std::int64_t> shift_id;              // $9
};

// The search text trimmed and lower-cased between two "%" ("%" and "_" typed keep their meaning of
// LIKE); none for an absent or blank text.
std::optional<std::string> roster_text_pattern(const std::optional<std::string>& query);

// The row offset of a page, saturated rather than overflowing for absurd page numbers.
std::int64_t page_offset(std::int64_t page, std::int64_t page_size);

// The rows of the filter, from FROM to the end of WHERE, with $1 the organisation and $2..$9 the
// fields above in their order; the department row joined as d, the employee as a.
#define TESSARO_ROSTER_STAFF_FROM_WHERE                                                              \
    "\nFROM vorn_common.think_admin a\n"                                                            \
    "LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num\n" \
    "WHERE a.org_num = $1::int4 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0\n"              \
    "  AND ($2::int4 IS NULL OR a.id = $2::int4)\n"                                                 \
    "  AND ($3::int4[] IS NULL OR a.department_id = ANY ($3::int4[]))\n"                            \
    "  AND ($4::int4[] IS NULL OR a.id = ANY ($4::int4[]))\n"                                       \
    "  AND ($5::text IS NULL\n"                                                                     \
    "       OR lower(coalesce(a.real_name, '')) LIKE $5::text\n"                                    \
    "       OR lower(coalesce(a.username, '')) LIKE $5::text\n"                                     \
    "       OR lower(coalesce(a.user_num, '')) LIKE $5::text\n"                                     \
    "       OR lower(coalesce(a.phone, '')) LIKE $5::text\n"                                        \
    "       OR lower(coalesce(d.name, '')) LIKE $5::text)\n"                                        \
    "  AND ($6::text IS NULL\n"                                                                     \
    "       OR ($6::text = 'scheduled' AND " TESSARO_ROSTER_HAS_CELL ")\n"                          \
    "       OR ($6::text = 'unscheduled' AND NOT " TESSARO_ROSTER_HAS_CELL "))\n"                   \
    "  AND ($9::int8 IS NULL OR EXISTS (\n"                                                         \
    "          SELECT 1 FROM attendance_native.schedules s\n"                                       \
    "          WHERE s.org_num = $1::int4 AND s.user_id = a.id\n"                                   \
    "            AND s.work_date >= $7::text AND s.work_date <= $8::text\n"                         \
    "            AND s.shift_id = $9::int8 AND NOT s.is_rest_day))\n"

// The employee columns of a roster row: id, account, display name (the trimmed real name, else the
// account), employee number, department id and name ("" and 0 for none).
#define TESSARO_ROSTER_STAFF_COLUMNS                                                                            \
    "a.id, coalesce(a.username, ''), coalesce(nullif(btrim(a.real_name), ''), a.username, ''), "                 \
    "coalesce(a.user_num, ''), "                                                                              \
    "coalesce(a.department_id, 0), coalesce(d.name, '')"

// Whether the employee has any roster cell in the window ($7..$8).
#define TESSARO_ROSTER_HAS_CELL                                                                                 \
    "EXISTS (SELECT 1 FROM attendance_native.schedules s WHERE s.org_num = $1::int4 AND s.user_id = a.id "   \
    "AND s.work_date >= $7::text AND s.work_date <= $8::text)"

}  // namespace tessaro::ta
