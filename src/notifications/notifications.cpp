/*
 * Answers the inbox list, the unread badge and the mark-as-read call from the notifications table.
 * For the list, one statement picks the page, classifies its rows and attaches the booking
 * details; the rows arrive as tuples and become JSON by position. Each handler ends with the same
 * unread count. It is a statement of its own outside any shared transaction, so it may already
 * include a notification that arrived after the page was read.
 */
#include "notifications/notifications.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tessaro::notifications {

namespace {

// The category rule, written once for the filter and the answer: a decision, or a title that names
// one of the eight kinds of task.
#define TESSARO_NOTIFICATION_CATEGORY_SQL                                                                \
    "CASE WHEN n.decision_id IS NOT NULL OR strpos(n.title, '审核') > 0 OR strpos(n.title, '待办') > 0 " \
    "OR strpos(n.title, '决策') > 0 OR strpos(n.title, '派单') > 0 OR strpos(n.title, '服务') > 0 "      \
    "OR strpos(n.title, '督办') > 0 OR strpos(n.title, '催办') > 0 OR strpos(n.title, '汇报') > 0 "      \
    "THEN 'action' ELSE 'ruvodev' END"

// One page and one row more, newest first, with the booking each notification is about: its name,
// where it takes place (area, then room or the booking's own location) and when, in its area's zone.
constexpr std::string_view kSelectPage =
    "WITH page AS (\n"
    "    SELECT n.id, n.org, n.title, n.body, extract(epoch FROM n.created_at)::bigint AS time,\n"
    "           n.read_at IS NOT NULL AS read, n.decision_id IS NOT NULL AS decision, n.booking_id,\n"
    "           " TESSARO_NOTIFICATION_CATEGORY_SQL " AS category\n"
    "      FROM ruvodev_native.notifications n\n"
    "     WHERE n.org = $1 AND n.recipient = $2 AND ($3::bigint IS NULL OR n.id < $3)\n"
    "       AND (NOT $4::boolean OR n.read_at IS NULL)\n"
    "       AND ($5::text IS NULL OR " TESSARO_NOTIFICATION_CATEGORY_SQL " = $5)\n"
    "     ORDER BY n.id DESC\n"
    "     LIMIT 21\n"
    "), placed AS (\n"
    "    SELECT p.*, nullif(btrim(e.name), '') AS booking_name, e.start_time, e.end_time,\n"
    "           nullif(concat_ws(' · ', nullif(btrim(a.area_name), ''),\n"
    "                            coalesce(nullif(btrim(r.room_name), ''), nullif(btrim(x.custom_location), ''))),\n"
    "                  '') AS venue,\n"
    "           coalesce(nullif(btrim(a.timezone), ''), 'Asia/Shanghai') AS zone\n"
    "      FROM page p\n"
    "      LEFT JOIN ruvodev_dingding.think_entry e ON e.id = p.booking_id AND e.org_num = p.org\n"
    "      LEFT JOIN ruvodev_native.booking_extensions x ON x.entry_id = e.id\n"
    "      LEFT JOIN ruvodev_dingding.think_room r ON r.id = e.room_id AND r.org_num = e.org_num\n"
    "      LEFT JOIN ruvodev_dingding.think_area a ON a.id = r.area_id AND a.org_num = e.org_num\n"
    ")\n"
    "SELECT id::text, title, body, time, read, decision, booking_id, booking_name, venue,\n"
    "       CASE WHEN start_time > 0 THEN\n"
    "           to_char(to_timestamp(start_time) AT TIME ZONE zone, 'MM-DD HH24:MI') ||\n"
    "           CASE WHEN end_time > start_time THEN '–' ||\n"
    "               CASE WHEN (to_timestamp(start_time) AT TIME ZONE zone)::date\n"
    "                         = (to_timestamp(end_time) AT TIME ZONE zone)::date\n"
    "                    THEN to_char(to_timestamp(end_time) AT TIME ZONE zone, 'HH24:MI')\n"
    "                    ELSE to_char(to_timestamp(end_time) AT TIME ZONE zone, 'MM-DD HH24:MI') END\n"
    "           ELSE '' END\n"
    "       END,\n"
    "       category\n"
    "  FROM placed\n"
    " ORDER BY placed.id DESC";

#undef TESSARO_NOTIFICATION_CATEGORY_SQL

// Unread means that read_at is null, the same test that the page's filter and kMarkRead use; the
// three have to change together.
constexpr std::string_view kCountUnread = R"sql(
SELECT count(*) FROM ruvodev_native.notifications WHERE org = $1 AND recipient = $2 AND read_at IS NULL)sql";

// A null $3 marks the whole inbox. The test on read_at keeps the time of the first reading when a
// row is marked again, and the tests on org and recipient hold even when an id is given, so a
// foreign id matches nothing.
constexpr std::string_view kMarkRead = R"sql(
UPDATE ruvodev_native.notifications SET read_at = now()
 WHERE org = $1 AND recipient = $2 AND read_at IS NULL AND ($3::bigint IS NULL OR id = $3))sql";

using PageRow = std::tuple<std::string, std::string, std::string, std::int64_t, bool, bool, std::optional<std::int32_t>,
                           std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                           std::string>;

// "before" is the "next" value of the previous answer and is exclusive: 41 asks for rows with ids
// below 41. "category" stays plain text here, because an unknown word is ignored and not refused.
struct ListQuery {
    std::optional<std::string> category;
    std::optional<std::int64_t> before;
    std::optional<bool> unread_only;
    TESSARO_FIELDS(ListQuery, category, before, unread_only)
};

// {"scope": "All"} or {"scope": "One", "id": "<decimal id>"}.
struct ReadInput {
    // Empty means the whole inbox to the handler, so decoding must not succeed for "One" without
    // setting it.
    std::optional<std::string> id;  // set for "One"

    // The scope is read first because it decides whether "id" is required. On failure the reason
    // is left in err and out is not changed. Other fields are not looked at, so an "id" beside
    // "All" has no effect.
    static bool decode_json(const Json& j, ReadInput& out, json_decode::DecodeError& err) {
        if (!j.is_object()) {
            err.message = "invalid type: " + json_decode::describe(j) + ", expected internally tagged enum ReadInput";
            return false;
        }
        auto scope = j.find("scope");
        if (scope == j.end()) {
            err.message = "missing field `scope`";
            return false;
        }
        if (!scope->is_string()) {
            err.message = "invalid type: " + json_decode::describe(*scope) + ", expected variant identifier";
            return false;
        }
        const auto& word = scope->get_ref<const std::string&>();
        if (word == "All") return true;
        if (word != "One") {
            err.message = "unknown variant `" + word + "`, expected `All` or `One`";
            return false;
        }
        auto id = j.find("id");
        if (id == j.end()) {
            err.message = "missing field `id`";
            return false;
        }
        // Ids travel as strings in both directions, and a JSON number is refused. A 64-bit id
        // above 2^53 would not survive exactly as a JavaScript number.
        if (!id->is_string()) {
            err.message = "invalid type: " + json_decode::describe(*id) + ", expected a string";
            // The wrong type belongs to the value of "id", so the error is nested under that
            // field; a missing field is an error of the object itself.
            err.nest_in_field("id");
            return false;
        }
        out.id = id->get<std::string>();
        return true;
    }
};

// The names are bound by position to the columns of kSelectPage. Neighbours of the same type, such
// as title and body or name and venue, would swap without a compile error, so a change to the
// select list has to be repeated in PageRow, in the query call and here.
Json row_json(const PageRow& row) {
    const auto& [id, title, body, time, read, decision, booking, name, venue, when, category] = row;
    // Missing booking details are sent as null and not left out, so each row has the same keys.
    // The time text is null without a positive start time, shows only the start when the end is
    // not later, and repeats the date only for another day: "03-05 14:00–15:30", but "03-05
    // 23:00–03-06 01:00".
    auto text_or_null = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
    return Json{{"id", id},
                {"title", title},
                {"body", body},
                {"time", time},
                {"read", read},
                {"decision", decision},
                {"booking_id", booking ? Json(*booking) : Json(nullptr)},
                {"ruvodev_name", text_or_null(name)},
                {"venue", text_or_null(venue)},
                {"ruvodev_time", text_or_null(when)},
                {"category", category}};
}

// Without this header a browser could reuse an old answer and show rows or a badge count from
// before they were marked read.
http::Response uncached(http::Response res) {
    res.headers.set("Cache-Control", "no-store");
    return res;
}

}  // namespace

// Takes bare ids and checks no session, so the caller must pass the ids of an identity it has
// already resolved.
Result<std::int64_t> query_unread_notification_count(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id) {
    TRY(auto count, pool.query_one<std::int64_t>(kCountUnread, org_num, user_id));
    return count;
}

Result<http::Response> list_notifications(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto query, http::read_query<ListQuery>(req));
    // An unknown category leaves this empty, and the page then holds both kinds. The two accepted
    // words must match the ones that the CASE in the page query produces.
    std::optional<std::string> category;
    if (query.category) {
        std::string word = text::trimmed(*query.category);
        if (word == "action" || word == "ruvodev") category = std::move(word);
    }
    // The statement's limit of 21 is kPageSize plus one and has to change with it. Absent filters
    // are bound as null, which switches off their conditions.
    TRY(auto rows, (pool.query<std::string, std::string, std::string, std::int64_t, bool, bool,
                               std::optional<std::int32_t>, std::optional<std::string>, std::optional<std::string>,
                               std::optional<std::string>, std::string>(kSelectPage, who.org_num, who.user_id,
                                                                        query.before, query.unread_only.value_or(false),
                                                                        category)));
    Json next = nullptr;
    // A 21st row only proves that more follow. With ids 60 down to 40 fetched, 40 is cut off and
    // "next" becomes "41"; the following page asks for ids below 41 and starts with 40. With 20
    // rows or fewer "next" stays null.
    if (rows.size() > kPageSize) {
        rows.resize(kPageSize);
        next = std::get<0>(rows.back());
    }
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row_json(row));
    TRY(auto unread, query_unread_notification_count(pool, who.org_num, who.user_id));
    return uncached(json_response(Json{{"rows", std::move(list)}, {"next", std::move(next)}, {"unread", unread}}));
}

Result<http::Response> count_unread_notifications(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto unread, query_unread_notification_count(pool, who.org_num, who.user_id));
    return uncached(json_response(Json{{"unread", unread}}));
}

Result<http::Response> mark_notifications_read(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto input, http::read_json<ReadInput>(req));
    std::optional<std::int64_t> id;
    if (input.id) {
        std::int64_t value = 0;
        std::string err;
        // Refuses text that is no integer as well as "0" and "-3". Stopping here matters, since
        // going on with an empty id would mark the whole inbox.
        if (!http::text_parse::parse_integer(*input.id, value, err) || value < 1) return std::unexpected(kCheckInput);
        id = value;
    }
    TRY_DO(pool.exec(kMarkRead, who.org_num, who.user_id, id));
    // Counted after the update, so the badge can take the new number from this answer without
    // another request.
    TRY(auto unread, query_unread_notification_count(pool, who.org_num, who.user_id));
    return json_response(Json{{"unread", unread}});
}

}  // namespace tessaro::notifications
