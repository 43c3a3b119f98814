/*
 * Builds the punch list in two layers. list_punches resolves the date range and the department
 * scope, runs one SQL query, turns each row into JSON and applies the text search in memory.
 * list_punches_route calls it for the signed-in user, then loads the organisation's enabled groups
 * and writes a sign-back mode into each item. The row type, the SELECT columns, the query's
 * template arguments and the binding in punch_row_json all describe the same columns and have to
 * change together. The state is passed through arguments, so the calls share nothing but the pool.
 */
#include "ta_punches/lists/punch_list.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_punches/engine/governing_group.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/lists/list_support.hpp"
#include "ta_punches/lists/snapshot_url.hpp"

namespace tessaro::ta {

namespace {

// $1 org, $2 first date, $3 last date, $4 department list, $5 user filter, $6 source filter,
// $7 sign-back filter, $8 row limit.
constexpr std::string_view kSelectPunches = R"sql(
SELECT p.id, p.user_id, COALESCE(a.username, ''), a.real_name, COALESCE(a.user_num, ''),
       COALESCE(a.department_id, 0), COALESCE(d.name, ''), p.work_date,
       to_char(p.punched_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'),
       extract(epoch FROM p.punched_at)::int8, p.punch_type, p.source_type, p.device_id, p.device_name,
       p.verify_mode, p.confidence::float8::text, p.temperature::float8::text, p.location_text, p.snapshot_url,
       p.receipt_no, p.device_signback_status, p.user_signback_status, p.user_signback_note, sb.real_name,
       sb.username, COALESCE(to_char(p.user_signback_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'), ''),
       p.signback_seal, p.external_sync_status, p.note
FROM attendance_native.punches p
JOIN vorn_common.think_admin a ON a.id = p.user_id
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
LEFT JOIN vorn_common.think_admin sb ON sb.id = p.user_signback_by
WHERE p.org_num = $1::int4 AND p.work_date >= $2::text AND p.work_date <= $3::text
  AND ($4::int4[] IS NULL OR a.department_id = ANY ($4::int4[]))
  AND ($5::int4 IS NULL OR p.user_id = $5::int4)
  AND ($6::text IS NULL OR p.source_type = $6::text)
  AND ($7::text IS NULL OR p.user_signback_status = $7::text)
ORDER BY p.punched_at DESC
LIMIT $8::int8
)sql";

// Disabled groups are left out here, so an employee whose groups are all disabled is treated as
// having none and gets the "daily" mode.
constexpr std::string_view kSelectSignbackGroups = R"sql(
SELECT user_ids, department_ids, require_signback, signback_mode
FROM attendance_native.attendance_groups WHERE org_num = $1::int4 AND enabled
ORDER BY id
)sql";

constexpr std::int64_t kDefaultLimit = 200;
constexpr std::int64_t kMaxLimit = 1000;

using OptText = std::optional<std::string>;
using Row = std::tuple<std::int64_t, std::int32_t, std::string, OptText, std::string, std::int32_t, std::string,
                       std::string, std::string, std::int64_t, std::string, std::string, std::optional<std::int64_t>,
                       std::string, std::string, OptText, OptText, std::string, std::string, std::string, std::string,
                       std::string, std::string, OptText, OptText, std::string, std::string, std::string, std::string>;

// A single-precision column widened without rounding (its text form read as a double); null when
// absent or not finite.
Json widened_real(const OptText& text) {
    // JSON has no form for NaN or infinity, hence the null for both. A real of 36.6 arrives as
    // 36.599998474121094, the exact value of the single-precision number, and is passed on
    // unrounded.
    if (!text) return nullptr;
    double v = std::strtod(text->c_str(), nullptr);
    if (!std::isfinite(v)) return nullptr;
    return v;
}

Json punch_row_json(Row& row) {
    // The names bind by position to the columns of kSelectPunches. Many neighbouring columns are
    // plain strings, so two swapped names would still compile and put values under the wrong keys.
    auto& [id, user_id, username, real_name, employee_no, department_id, department, date, punched_local, epoch,
           type, source, device_id, device_name, verify, confidence, temperature, location, snapshot, receipt,
           device_signback, signback, signback_note, signer_real, signer_user, signback_at, seal, sync, note] = row;
    // The signer comes from a LEFT JOIN, so both signer names are null when no account matches. In
    // that case signback_by_name is an empty string and employee_display_name is not called.
    return Json{{"id", id},
                {"user_id", user_id},
                {"username", username},
                {"user_name", employee_display_name(real_name, username)},
                {"employee_no", employee_no},
                {"department_id", department_id},
                {"department_name", department},
                {"work_date", date},
                {"punched_local", punched_local},
                {"punched_epoch", epoch},
                {"punch_type", type},
                {"source_type", source},
                {"device_id", device_id ? Json(*device_id) : Json(nullptr)},
                {"device_name", device_name},
                {"verify_mode", verify},
                {"confidence", widened_real(confidence)},
                {"temperature", widened_real(temperature)},
                {"location_text", location},
                {"snapshot_url", normalize_snapshot_url(id, snapshot)},
                {"receipt_no", receipt},
                {"device_signback_status", device_signback},
                {"user_signback_status", signback},
                {"user_signback_note", signback_note},
                {"signback_by_name", signer_real || signer_user ? employee_display_name(signer_real, signer_user)
                                                                : std::string()},
                {"signback_at", signback_at},
                {"signback_seal", seal},
                {"external_sync_status", sync},
                {"note", note}};
}

// Substring match over five fields, where one hit is enough. The needle must already be lower
// case, because only the row's side is folded here. get_ref requires each of these keys to hold a
// JSON string, so a field that can be null must not be added to the list as it is.
bool matches_search(const Json& row, const std::string& needle) {
    for (const char* key : {"user_name", "username", "employee_no", "device_name", "receipt_no"})
        if (text::to_lower_unicode(row[key].get_ref<const std::string&>()).find(needle) != std::string::npos)
            return true;
    return false;
}

// An empty parameter becomes SQL NULL, which turns the matching condition of kSelectPunches off.
// Without this, an empty source_type would be compared as a value. The text is not trimmed, so a
// single space is still a filter.
std::optional<std::string> exact_filter(const std::optional<std::string>& given) {
    if (given && !given->empty()) return given;
    return std::nullopt;
}

// "daily" without a governing group.
std::string signback_mode_of(const std::vector<SignbackGroup>& groups, std::int32_t user_id,
                             std::int32_t department_id) {
    const SignbackGroup* g = governing_group(groups, user_id, department_id);
    return g ? g->signback_mode : "daily";
}

// A group that does not require sign-back gets the mode "off" whatever mode is stored with it, so
// later checks need to look at the mode alone.
Result<std::vector<SignbackGroup>> load_signback_groups(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto rows, (pool.query<std::vector<std::int32_t>, std::vector<std::int32_t>, bool, std::string>(
                       kSelectSignbackGroups, org_num)));
    std::vector<SignbackGroup> groups;
    for (auto& [users, departments, required, mode] : rows)
        groups.push_back(SignbackGroup{std::move(users), std::move(departments), required ? std::move(mode) : "off"});
    return groups;
}

}  // namespace

// An empty list gives false. The route tests for an empty list separately, since having no groups
// means "daily" for everyone.
bool has_punch_signback_group(const std::vector<SignbackGroup>& groups) {
    return std::any_of(groups.begin(), groups.end(), [](const SignbackGroup& g) {
        return g.signback_mode != "monthly" && g.signback_mode != "off";
    });
}

// An invalid date range or a failed scope lookup returns its error before the punch query runs.
// The items carry no sign-back mode; the route adds it afterwards.
Result<std::vector<Json>> list_punches(const db::DbPool& pool, const PunchListQuery& query,
                                       const DepartmentScope& scope, std::int32_t org_num) {
    TRY(DateRange range, read_list_date_range(query.from, query.to, unix_now()));
    // Limits outside the range are moved to its edge and not refused: 0 or -5 becomes 1, and 5000
    // becomes 1000.
    std::int64_t limit = query.limit ? std::clamp<std::int64_t>(*query.limit, 1, kMaxLimit) : kDefaultLimit;
    // Lower-cased once here for matches_search. A search of blanks only trims to an empty needle,
    // which keeps every row.
    std::string needle = text::to_lower_unicode(text::trim(query.query.value_or("")));
    // A department id of zero or below counts as no department filter, so the list stays empty and
    // the scope alone decides.
    std::vector<std::int32_t> requested;
    if (query.department_id && *query.department_id > 0) requested.push_back(*query.department_id);
    TRY(ScopeFilter filter, expand_department_filter(pool, scope, requested, org_num));
    // Outside the caller's own records, the query's employee narrows the list further.
    std::optional<std::int32_t> user = filter.only_user_id ? filter.only_user_id : query.user_id;

    // The template arguments repeat the members of Row in order. A null department list lifts that
    // condition, while an empty one matches no employee at all, because ANY over an empty array is
    // false.
    TRY(std::vector<Row> rows,
        (pool.query<std::int64_t, std::int32_t, std::string, OptText, std::string, std::int32_t, std::string,
                    std::string, std::string, std::int64_t, std::string, std::string, std::optional<std::int64_t>,
                    std::string, std::string, OptText, OptText, std::string, std::string, std::string, std::string,
                    std::string, std::string, OptText, OptText, std::string, std::string, std::string, std::string>(
            kSelectPunches, org_num, range.from, range.to, filter.allowed_department_ids, user,
            exact_filter(query.source_type), exact_filter(query.signback_status), limit)));
    // The search runs after the SQL limit. With a limit of 200, of which 3 rows match, the answer
    // has 3 items even when older punches in the range would match too.
    std::vector<Json> items;
    for (Row& row : rows) {
        Json item = punch_row_json(row);
        if (needle.empty() || matches_search(item, needle)) items.push_back(std::move(item));
    }
    return items;
}

Result<http::Response> list_punches_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(PunchListQuery query, http::read_query<PunchListQuery>(req));
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    TRY(std::vector<Json> items, list_punches(pool, query, scope, who.org_num));
    TRY(bool sync_enabled, has_outbound_connector(pool, who.org_num));
    TRY(std::vector<SignbackGroup> groups, load_signback_groups(pool, who.org_num));

    // An item's mode comes from the employee's governing group, looked up by the user and
    // department ids in the item itself. The department id is 0 for an employee without one. Each
    // mode other than "monthly" and "off", including the "daily" fallback, makes the punch need a
    // sign-back.
    bool any_required = false;
    for (Json& item : items) {
        std::string mode = signback_mode_of(groups, item["user_id"].get<std::int32_t>(),
                                            item["department_id"].get<std::int32_t>());
        bool required = mode != "monthly" && mode != "off";
        any_required = any_required || required;
        item["signback_mode"] = std::move(mode);
        item["signback_required"] = required;
    }
    // True in three cases: there are no enabled groups, a listed punch needs a sign-back, or some
    // group asks for it even though none of its punches are listed. If all groups are "off" or
    // "monthly", one listed punch of an employee without a group still turns it on through
    // "daily".
    bool signback_enabled = groups.empty() || any_required || has_punch_signback_group(groups);
    return json_response(Json{{"items", std::move(items)},
                              {"external_sync_enabled", sync_enabled},
                              {"signback_enabled", signback_enabled}});
}

}  // namespace tessaro::ta
