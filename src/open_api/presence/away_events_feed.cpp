/*
 * Answers one page of away segments as JSON: the query's gaps are filled with defaults, the
 * employee reference and the department become ids, one statement reads the rows, and each row
 * becomes one item. Paging rests on ascending segment ids: a caller sends next_after_id back as
 * after_id until has_more is false. Nothing is kept between calls.
 */
#include "open_api/presence/away_events_feed.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "open_api/presence/presence_ingest.hpp"
#include "open_api/reference_resolvers.hpp"
#include "open_api/value_helpers.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::open_api::presence {

namespace {

// Work dates compare byte by byte, whatever the database's collation.
constexpr std::string_view kAwayEventsPage = R"sql(
SELECT e.id, e.user_id::int4, coalesce(a.real_name, ''), coalesce(a.username, ''), coalesce(a.user_num, ''),
       coalesce(a.external_id, ''), coalesce(d.name, ''), e.work_date,
       to_char(e.out_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'),
       coalesce(to_char(e.return_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'), ''),
       e.out_device_name, e.in_device_name, e.duration_minutes::int4, e.status, e.is_abnormal, e.exempt_reason,
       e.source_type, e.source_event_id, e.zone, e.extra_json::text
  FROM attendance_native.away_events e
  JOIN vorn_common.think_admin a ON a.id = e.user_id AND a.org_num = e.org_num
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
 WHERE e.org_num = $1
   AND e.work_date COLLATE "C" >= $2::text COLLATE "C" AND e.work_date COLLATE "C" <= $3::text COLLATE "C"
   AND e.id > $4::int8
   AND ($5::int4 IS NULL OR e.user_id = $5::int4)
   AND ($6::bool OR a.department_id = ANY($7::int4[]))
   AND ($8::text IS NULL OR e.status = $8::text)
   AND ($9::text IS NULL OR e.source_type = $9::text)
 ORDER BY e.id
 LIMIT $10::int8)sql";

// A missing value and one that is blank after trimming both become nullopt. For status and source
// type that reaches the statement as NULL and switches the filter off; for the employee reference
// it skips the lookup.
std::optional<std::string> given(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string t = text::trimmed(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

OpenResult<OpenAnswer> list_away_events_body(const OpenCall& call, AwayEventsQuery query) {
    const db::DbPool& pool = call.key.pool;
    std::int32_t org_num = call.key.org_num;
    std::string today = ta::local_date_text(ta::unix_now());
    // Without a start the range begins on the first of the current month: a today of 2025-03-17
    // gives "2025-03-" and "01". A from later than to matches no row and gives an empty page, not
    // an error.
    std::string from = query.from ? *query.from : today.substr(0, 8) + "01";
    std::string to = query.to ? *query.to : today;

    std::optional<std::int32_t> user_id;
    if (auto ref = given(query.user_ref)) {
        TRY(user_id, resolve_user_ref(pool, org_num, UserRef{.text = *ref}));
    }
    TRY(FeedDepartments scope, feed_departments(pool, org_num, query.department_id));
    // A limit of 0 or -5 reads one row, 2000 reads 500, and none at all reads 100.
    std::int64_t limit = std::clamp<std::int64_t>(query.limit.value_or(kDefaultAwayEventsPage), 1, kMaxAwayEventsPage);
    std::int64_t after_id = std::max<std::int64_t>(query.after_id.value_or(0), 0);

    // One row more than the page is asked for, so that its presence alone tells whether another
    // page follows. The type list repeats the column order of kAwayEventsPage, and so does the
    // binding in the loop; a new column has to go into all three.
    auto rows = pool.query<std::int64_t, std::int32_t, std::string, std::string, std::string, std::string, std::string,
                           std::string, std::string, std::string, std::string, std::string, std::int32_t, std::string,
                           bool, std::string, std::string, std::string, std::string, std::string>(
        kAwayEventsPage, org_num, from, to, after_id, user_id, scope.whole_org, scope.ids, given(query.status),
        given(query.source_type), limit + 1);
    if (!rows) return std::unexpected(open_db_failure(rows.error()));

    // With a limit of 100, 101 rows mean more to come; the extra row is dropped here and opens the
    // next page.
    bool has_more = static_cast<std::int64_t>(rows->size()) > limit;
    if (has_more) rows->resize(static_cast<std::size_t>(limit));
    Json items = Json::array();
    // An empty page hands the caller's own position back, so that a poller which has caught up
    // does not start again from the first id.
    std::int64_t next_after_id = after_id;
    for (const auto& row : *rows) {
        const auto& [id, uid, real_name, username, user_num, external_id, department_name, work_date, out_at, return_at,
                     out_device, in_device, minutes, status, is_abnormal, exempt_reason, source_type, source_event_id,
                     zone, extra_text] = row;
        std::string name = text::trimmed(real_name);
        items.push_back(Json{{"id", id},
                             {"user_id", uid},
                             {"user_name", name.empty() ? username : name},
                             {"employee_no", user_num},
                             {"external_id", external_id},
                             {"department_name", department_name},
                             {"work_date", work_date},
                             {"out_at", out_at},
                             {"return_at", return_at},
                             {"out_device_name", out_device},
                             {"in_device_name", in_device},
                             {"duration_minutes", minutes},
                             {"status", status},
                             {"is_abnormal", is_abnormal},
                             {"exempt_reason", exempt_reason},
                             {"source_type", source_type},
                             {"source_event_id", source_event_id},
                             {"zone", zone},
                             {"extra_json", parse_stored_extra_json(extra_text)}});
        // Rows come in id order, so the last one kept leaves the highest id of the page.
        next_after_id = id;
    }
    // Counted before items is moved into the answer, since its size cannot be relied on
    // afterwards.
    std::size_t count = items.size();
    return OpenAnswer{200, Json{{"ok", true},
                                {"from", from},
                                {"to", to},
                                {"items", std::move(items)},
                                {"pagination", {{"next_after_id", next_after_id}, {"has_more", has_more}, {"count", count}}}}};
}

}  // namespace tessaro::open_api::presence
