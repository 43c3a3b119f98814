/*
 * Resolves a pasted block of text to employees in memory: the text is split into tokens, the
 * visible staff are read once, and two indexes built over those rows answer the lookups. The
 * actor's department scope is applied in the query itself, so an employee outside it is reported
 * like an unknown name. A token ends in exactly one of three lists, or adds nothing when its
 * employee is already matched.
 */
#include "ta_shifts/roster/paste_match.hpp"

#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/roster/staff_picker.hpp"

namespace tessaro::ta {

namespace {

// A null $2 or $3 switches that filter off, while an empty department array matches nobody. A null
// disable counts as active; only 0 excludes the account. The display name falls back to the
// username when the real name is blank, so such an employee can still be found and shown.
constexpr std::string_view kSelectVisibleStaff = R"sql(
SELECT a.id, coalesce(a.username, ''), coalesce(nullif(btrim(a.real_name), ''), a.username, ''),
       coalesce(a.user_num, ''), coalesce(a.phone, ''), coalesce(a.email, ''), coalesce(a.department_id, 0),
       coalesce(d.name, '')
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.org_num = $1::int4 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0
  AND ($2::int4 IS NULL OR a.id = $2::int4)
  AND ($3::int4[] IS NULL OR a.department_id = ANY ($3::int4[]))
)sql";

struct StaffRow {
    std::int32_t id = 0;
    std::string username;
    std::string display_name;
    std::string employee_no;
    std::string phone;
    std::string email;
    std::int32_t department_id = 0;
    std::string department_name;
};

// Phone and e-mail serve the match only; the answer never shows them.
Json staff_json(const StaffRow& s) {
    return Json{{"id", s.id},
                {"username", s.username},
                {"name", s.display_name},
                {"employee_no", s.employee_no},
                {"department_id", s.department_id},
                {"department_name", s.department_name}};
}

// Index keys and tokens must be lower-cased by the same function, or a lookup would miss names
// that differ only in case.
std::string index_key(std::string_view s) { return text::to_lower_unicode(text::trim(s)); }

}  // namespace

Result<http::Response> match_pasted_staff(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(MatchPasteInput input, http::read_json<MatchPasteInput>(req));
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    TRY(ScopeFilter filter, expand_department_filter(pool, scope, {}, who.org_num));

    std::unordered_set<std::string> taken;
    std::vector<std::string> tokens = split_paste_tokens(input.text, taken, kMaxPasteTokens);
    Json matched = Json::array(), ambiguous = Json::array(), unmatched = Json::array();
    if (tokens.empty())
        return json_response(Json{{"matched", matched}, {"ambiguous", ambiguous}, {"unmatched", unmatched}});

    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::string,
                               std::int32_t, std::string>(kSelectVisibleStaff, who.org_num, filter.only_user_id,
                                                          filter.allowed_department_ids)));
    // Both indexes below keep pointers into this vector, so it has to be complete before they are
    // built and must not grow afterwards.
    std::vector<StaffRow> staff;
    staff.reserve(rows.size());
    for (auto& [id, username, name, number, phone, email, department, department_name] : rows)
        staff.push_back(StaffRow{id, std::move(username), std::move(name), std::move(number), std::move(phone),
                                 std::move(email), department, std::move(department_name)});

    // The first row read keeps an identifier that several employees share.
    std::unordered_map<std::string, const StaffRow*> by_identifier;
    std::unordered_map<std::string, std::vector<const StaffRow*>> by_name;
    for (const StaffRow& s : staff) {
        // Missing values arrive as empty strings and are left out; otherwise all employees without
        // a phone would share one key.
        for (const std::string* id : {&s.employee_no, &s.username, &s.phone, &s.email})
            if (std::string key = index_key(*id); !key.empty()) by_identifier.try_emplace(std::move(key), &s);
        if (std::string key = index_key(s.display_name); !key.empty()) by_name[std::move(key)].push_back(&s);
    }

    // Two tokens may name one employee, say by number and by phone; the second adds nothing.
    // Candidates of an ambiguous token do not pass through this set, so an employee can also
    // appear there.
    std::unordered_set<std::int32_t> listed;
    auto match = [&](const StaffRow& s) {
        if (listed.insert(s.id).second) matched.push_back(staff_json(s));
    };
    for (const std::string& token : tokens) {
        std::string key = text::to_lower_unicode(token);
        // An identifier settles the token at once: if "1001" is one employee's number and
        // another's display name, the number wins and no ambiguity is reported.
        if (auto id = by_identifier.find(key); id != by_identifier.end()) {
            match(*id->second);
            continue;
        }
        auto named = by_name.find(key);
        if (named == by_name.end()) {
            // The token goes back as it was split, not in its lower-cased form.
            unmatched.push_back(token);
        } else if (named->second.size() == 1) {
            match(*named->second.front());
        } else {
            Json candidates = Json::array();
            for (const StaffRow* s : named->second) candidates.push_back(staff_json(*s));
            ambiguous.push_back(Json{{"token", token}, {"candidates", std::move(candidates)}});
        }
    }
    return json_response(Json{{"matched", matched}, {"ambiguous", ambiguous}, {"unmatched", unmatched}});
}

}  // namespace tessaro::ta
