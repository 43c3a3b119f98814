/*
 * Loads the employees with a single query whose optional conditions switch themselves off when
 * their parameter is null, so the filter's parts combine freely without building SQL text. The
 * result is either the complete ordered list or a refusal.
 */
#include "ta_shifts/roster/bulk_employees.hpp"

#include <tuple>

#include "ta_shifts/roster/roster_batch.hpp"

namespace tessaro::ta {

namespace {

// One row beyond the limit tells a request that is too large from one that fits exactly.
constexpr std::string_view kSelectEmployees = R"sql(
SELECT a.id, coalesce(a.username, ''), coalesce(nullif(btrim(a.real_name), ''), a.username, ''),
       coalesce(a.user_num, ''), coalesce(d.name, '')
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.org_num = $1::int4 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0
  AND ($2::int4 IS NULL OR a.id = $2::int4)
  AND ($3::int4[] IS NULL OR a.department_id = ANY ($3::int4[]))
  AND ($4::int4[] IS NULL OR a.id = ANY ($4::int4[]))
  AND ($5::text IS NULL
       OR lower(coalesce(a.real_name, '')) LIKE $5::text
       OR lower(coalesce(a.username, '')) LIKE $5::text
       OR lower(coalesce(a.user_num, '')) LIKE $5::text
       OR lower(coalesce(d.name, '')) LIKE $5::text)
  AND ($6::text IS NULL OR NOT EXISTS (
          SELECT 1 FROM attendance_native.schedules s
          WHERE s.org_num = $1::int4 AND s.user_id = a.id AND s.work_date >= $6::text AND s.work_date <= $7::text))
ORDER BY a.department_id, a.id
LIMIT $8::int8
)sql";

}  // namespace

Result<std::vector<BulkEmployee>> select_bulk_employees(const db::DbPool& pool, std::int32_t org_num,
                                                        const BulkEmployeeFilter& f) {
    // Set together or not at all: the query tests just the first for null before comparing
    // work_date with both, ends included.
    std::optional<std::string> first, last;
    if (f.unscheduled_in) {
        first = f.unscheduled_in->first;
        last = f.unscheduled_in->second;
    }
    // Arguments bind by position, $1 to $8, and the column types follow the SELECT list; change
    // them together.
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::string>(
                       kSelectEmployees, org_num, f.scope.only_user_id, f.scope.allowed_department_ids, f.ids,
                       f.pattern, first, last, static_cast<std::int64_t>(kMaxBatchEmployees + 1))));
    // The query stops at kMaxBatchEmployees + 1 rows, so this extra row is the sign of an
    // oversized selection.
    if (rows.size() > kMaxBatchEmployees) return std::unexpected(kTooManyBatchEmployees);
    std::vector<BulkEmployee> out;
    out.reserve(rows.size());
    // Bound by reference so that the strings can be moved out of the rows. The order must match
    // BulkEmployee's members.
    for (auto& [id, username, name, number, department] : rows)
        out.push_back({id, std::move(username), std::move(name), std::move(number), std::move(department)});
    return out;
}

}  // namespace tessaro::ta
