/*
 * Turns a staff search into one filter and runs it in one of two ways. The actor's scope and the
 * date window are settled first, then the query's filters are laid on top, and both statements
 * bind that same filter, so a change to it affects both. An ids-only request returns early with a
 * plain capped list; a paged one joins the staff page with two side reads for the department tree.
 * The route wraps this with sign-in and query parsing. The paste splitter shares no state with the
 * search and keeps its memory of seen tokens in a set owned by its caller.
 */
#include "ta_shifts/roster/staff_picker.hpp"

#include <algorithm>
#include <tuple>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/roster/group_members.hpp"
#include "ta_shifts/roster/roster_departments.hpp"
#include "ta_shifts/roster/roster_staff_filter.hpp"
#include "ta_shifts/roster/side_by_side.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

constexpr std::int64_t kDefaultPageSize = 60;
constexpr std::int64_t kMinPageSize = 10;
constexpr std::int64_t kMaxPageSize = 200;

// The window count is taken before LIMIT applies, so each row carries the full number of matches
// and no second count query is needed. Ordering by id within a department keeps the order steady
// from page to page. $10 and $11 follow the nine filter parameters that both statements bind in
// the same order.
constexpr std::string_view kSelectPage =
    "SELECT " TESSARO_ROSTER_STAFF_COLUMNS ", " TESSARO_ROSTER_HAS_CELL ", COUNT(*) OVER ()::int8"
    TESSARO_ROSTER_STAFF_FROM_WHERE "ORDER BY a.department_id, a.id LIMIT $10::int8 OFFSET $11::int8";

constexpr std::string_view kSelectAllMatching =
    "SELECT " TESSARO_ROSTER_STAFF_COLUMNS TESSARO_ROSTER_STAFF_FROM_WHERE
    "ORDER BY a.department_id, a.id LIMIT $10::int8";

Json staff_item(std::int32_t id, const std::string& username, const std::string& name, const std::string& number,
                std::int32_t department_id, const std::string& department_name) {
    return Json{{"id", id},
                {"username", username},
                {"name", name},
                {"employee_no", number},
                {"department_id", department_id},
                {"department_name", department_name}};
}

// The picker's own cut: the five marks and the line breaks and tabs, then runs of white space.
bool is_paste_mark(char32_t c) {
    // Tested on whole code points, since the full-width marks take three bytes each in UTF-8 and a
    // byte test would cut them apart.
    return c == U'\n' || c == U'\r' || c == U'\t' || c == U',' || c == U';' || c == U'\uFF0C' || c == U'\uFF1B' ||
           c == U'\u3001';
}

}  // namespace

Result<Json> list_roster_staff(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                               const StaffPickerQuery& query, const Clock& clock) {
    // The scope comes before the filters because the requested departments are expanded against it
    // below.
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    RosterDates window = resolve_roster_dates(query.from, query.to, clock);

    RosterStaffFilter filter;
    TRY(filter.scope, expand_department_filter(pool, scope, parse_roster_id_list(query.department_ids), who.org_num));
    // An absent, zero or negative group id means no group filter, and the members keep their
    // initial value.
    if (query.group_id && *query.group_id > 0) {
        TRY(filter.members, resolve_group_members(pool, who.org_num, {*query.group_id}));
    }
    filter.pattern = roster_text_pattern(query.query);
    // Letter case counts here: "Scheduled" filters nothing.
    std::string state(text::trim(query.schedule_state.value_or("all")));
    // Any other word, such as "all", leaves the state filter at its initial value instead of
    // failing the request.
    if (state == "scheduled" || state == "unscheduled") filter.state = state;
    filter.first_date = format_ymd(window.from);
    filter.last_date = format_ymd(window.to);
    if (query.shift_id && *query.shift_id > 0) filter.shift_id = *query.shift_id;

    if (query.ids_only.value_or(false)) {
        TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::int32_t, std::string>(
                           kSelectAllMatching, who.org_num, filter.scope.only_user_id,
                           filter.scope.allowed_department_ids, filter.members, filter.pattern, filter.state,
                           filter.first_date, filter.last_date, filter.shift_id,
                           static_cast<std::int64_t>(kAllMatchingStaff))));
        Json items = Json::array();
        for (const auto& [id, username, name, number, department, department_name] : rows)
            items.push_back(staff_item(id, username, name, number, department, department_name));
        // The total here is the number of rows returned, so it stops at the cap even when more
        // employees match.
        return Json{{"total", rows.size()}, {"items", std::move(items)}};
    }

    const std::int64_t page = query.page && *query.page >= 2 ? *query.page : 1;
    // A size of 5 becomes 10, 500 becomes 200, and an absent one 60; likewise an absent, zero or
    // negative page is page 1.
    const std::int64_t page_size =
        query.page_size ? std::clamp(*query.page_size, kMinPageSize, kMaxPageSize) : kDefaultPageSize;

    // Three independent reads side by side.
    auto department_rows = side_by_side([&] { return read_roster_departments(pool, who.org_num); });
    // The lambdas borrow the pool, the identity and the filter by reference. That holds because
    // the futures are declared after them, and a future from std::async waits in its destructor
    // for a read already started.
    auto counts = side_by_side(
        [&] { return read_department_counts(pool, who.org_num, filter.scope.only_user_id, std::nullopt); });
    // The staff page is read on the calling thread, while the two side reads have theirs.
    auto rows = pool.query<std::int32_t, std::string, std::string, std::string, std::int32_t, std::string, bool,
                           std::int64_t>(kSelectPage, who.org_num, filter.scope.only_user_id,
                                         filter.scope.allowed_department_ids, filter.members, filter.pattern,
                                         filter.state, filter.first_date, filter.last_date, filter.shift_id,
                                         page_size, page_offset(page, page_size));
    // Both futures are collected before any result is checked; a read that got no thread runs
    // here, inside get(). If several reads fail, the staff error is reported first, then
    // departments, then counts.
    auto department_list = department_rows.get();
    auto count_list = counts.get();
    if (!rows) return std::unexpected(Failure(rows.error()));
    if (!department_list) return std::unexpected(std::move(department_list).error());
    if (!count_list) return std::unexpected(std::move(count_list).error());

    Json items = Json::array();
    for (const auto& [id, username, name, number, department, department_name, has_schedule, total] : *rows) {
        Json item = staff_item(id, username, name, number, department, department_name);
        item["has_schedule"] = has_schedule;
        items.push_back(std::move(item));
    }
    Json departments = Json::array();
    for (const RosterDepartment& d : roster_department_entries(*department_list, scope, *count_list))
        departments.push_back(roster_department_json(d, false));
    // Column 7 is the window count, equal in every row, so the first row is enough. Without rows
    // there is nothing to read it from and the total is 0.
    return Json{{"total", rows->empty() ? 0 : std::get<7>(rows->front())},
                {"page", page},
                {"page_size", page_size},
                {"items", std::move(items)},
                {"departments", std::move(departments)}};
}

Result<http::Response> list_roster_staff_route(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(StaffPickerQuery query, http::read_query<StaffPickerQuery>(req));
    TRY(Json answer, list_roster_staff(pool, who, query, clock));
    return json_response(answer);
}

// For example, "@Ann, ann;Bob" with room for five yields "Ann" and "Bob": the "@" is stripped, the
// gap between comma and space is empty, and "ann" is already taken.
std::vector<std::string> split_paste_tokens(std::string_view text, std::unordered_set<std::string>& taken,
                                            std::size_t wanted) {
    std::vector<std::string> tokens;
    if (wanted == 0) return tokens;
    std::size_t start = 0, i = 0;
    // Each word between separators, in order; returns false once enough tokens are out.
    auto word = [&](std::size_t end) {
        if (end <= start) return true;
        std::string_view w = text::trim(text.substr(start, end - start));
        while (!w.empty() && w.front() == '@') w.remove_prefix(1);
        if (w.empty()) return true;
        // The set holds the lower-case form while the token keeps its own spelling. Duplicates and
        // pieces made only of "@" do not use up the wanted count.
        if (!taken.insert(text::to_lower_unicode(w)).second) return true;
        tokens.emplace_back(w);
        return tokens.size() < wanted;
    };
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = text::next_code_point(text, i);
        if (is_paste_mark(c) || text::is_unicode_whitespace(c)) {
            if (!word(at)) return tokens;
            // The next word starts past the whole separator: a three-byte comma at offset 4 moves
            // the start to 7.
            start = i;
        }
    }
    // The last word has no separator after it, so it is taken here.
    word(text.size());
    return tokens;
}

}  // namespace tessaro::ta
