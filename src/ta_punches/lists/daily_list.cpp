/*
 * Reads stored day records with one statement and shapes each row as a JSON object. The route
 * takes the caller's identity from the session, derives the department scope from it and passes
 * scope and organisation to list_daily_records, which turns the query into a date range, a scope
 * filter and an optional status. A row is two column groups side by side, so the select list, the
 * tuples and the group offset must keep the same order.
 */
#include "ta_punches/lists/daily_list.hpp"

#include <tuple>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/db/column_groups.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/lists/day_record_row.hpp"
#include "ta_punches/lists/list_support.hpp"

namespace tessaro::ta {

namespace {

// $1 org, $2 first date, $3 last date, $4 user filter, $5 department list, $6 status filter. The day
// record's columns first (DayRecordColumns), then the employee's and the sync status.
constexpr std::string_view kSelectDailyRecords = "SELECT " TESSARO_DAY_RECORD_COLUMNS "," R"sql(
       dr.user_id, COALESCE(a.username, ''), a.real_name, COALESCE(a.user_num, ''), COALESCE(d.name, ''),
       dr.external_sync_status
FROM attendance_native.daily_records dr
JOIN vorn_common.think_admin a ON a.id = dr.user_id
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE dr.org_num = $1::int4 AND dr.work_date >= $2::text AND dr.work_date <= $3::text
  AND ($4::int4 IS NULL OR dr.user_id = $4::int4)
  AND ($5::int4[] IS NULL OR a.department_id = ANY ($5::int4[]))
  AND ($6::text IS NULL OR dr.status = $6::text)
ORDER BY dr.work_date DESC, dr.user_id
LIMIT 500
)sql";

// user id, username, real name, employee number, department, external sync status.
using ListColumns =
    std::tuple<std::int32_t, std::string, std::optional<std::string>, std::string, std::string, std::string>;
using Row = db::JoinedColumns<DayRecordColumns, ListColumns>;
// Position of the list's first own column, right behind the day record's group; it moves along
// when DayRecordColumns grows.
constexpr std::size_t kListAt = std::tuple_size_v<DayRecordColumns>;

Json daily_record_row_json(Row&& row) {
    // The list's own columns are read while `row` is still whole; the day record's group is moved
    // out of it further down.
    auto [user_id, username, real_name, employee_no, department, sync] = db::column_group<ListColumns, kListAt>(row);
    Json out{{"user_id", user_id},
             {"username", username},
             {"user_name", employee_display_name(real_name, username)},
             {"employee_no", employee_no},
             {"department_name", department},
             {"external_sync_status", sync}};
    write_day_record_json(day_record_row_of(db::column_group<DayRecordColumns, 0>(std::move(row))), out);
    return out;
}

}  // namespace

Result<Json> list_daily_records(const db::DbPool& pool, const DailyListQuery& query, const DepartmentScope& scope,
                                std::int32_t org_num) {
    TRY(DateRange range, read_list_date_range(query.from, query.to, unix_now()));
    // An id of zero or below counts as no department chosen: `requested` stays empty, as it does
    // for an absent id.
    std::vector<std::int32_t> requested;
    if (query.department_id && *query.department_id > 0) requested.push_back(*query.department_id);
    TRY(ScopeFilter filter, expand_department_filter(pool, scope, requested, org_num));
    // An empty status is bound as null, which switches the $6 condition off; bound as empty text
    // it would match only records whose status is empty.
    std::optional<std::string> status;
    if (query.status && !query.status->empty()) status = query.status;
    // The arguments follow $1 to $6 in order. As the newest dates come first, the 500-row limit
    // drops the oldest days of a wide range.
    TRY(std::vector<Row> rows,
        db::RowQuery<Row>::all(pool, kSelectDailyRecords, org_num, range.from, range.to, filter.only_user_id,
                           filter.allowed_department_ids, status));
    Json items = Json::array();
    for (Row& row : rows) items.push_back(daily_record_row_json(std::move(row)));
    return items;
}

Result<http::Response> list_daily_records_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(DailyListQuery query, http::read_query<DailyListQuery>(req));
    // Scope and organisation both come from the session identity; DailyListQuery has no field for
    // either.
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    TRY(Json items, list_daily_records(pool, query, scope, who.org_num));
    return json_response(Json{{"items", std::move(items)}});
}

}  // namespace tessaro::ta
