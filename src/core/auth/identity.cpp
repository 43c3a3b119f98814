/*
 * Turns a session token or an account number into the identity that permission checks read. One
 * SQL query fetches the account, its primary role and its extra roles as JSON; build_identity then
 * folds the roles together and adds the room-reviewer grant, in that order. Every identity carries
 * two sets of rights, the union over all roles and the union over the writable ones, and
 * writable_identity swaps the second into the place of the first. The extractors keep the resolved
 * identity in the request's extensions, so later calls within the request reuse it.
 */
#include "core/auth/identity.hpp"

#include <algorithm>

#include "core/auth/session_token.hpp"
#include "core/http/readers.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace tessaro::auth {

namespace {

// Keeps the list sorted and free of duplicates, as the binary searches in has_rule and
// identity_json need: 6 put into {5, 7} gives {5, 6, 7}, and a second 6 changes nothing.
void insert_sorted(std::vector<std::int32_t>& ids, std::int32_t id) {
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it == ids.end() || *it != id) ids.insert(it, id);
}

// The identity columns, the primary role's profile flags, the room-reviewer test and the enabled
// extra roles as one JSON list, for the account `a`.
constexpr std::string_view kIdentityColumns = R"sql(
SELECT a.id::int, a.org_num::int, coalesce(a.oid, '') AS oid,
       coalesce(nullif(a.real_name, ''), a.username, '') AS display,
       coalesce(trim(g.title), '') AS title, g.rules,
       coalesce(a.resetting_code, 0) <> 0 AS reset,
       coalesce(g.view_permissions, 0)::int AS scope,
       coalesce(g.audit_auth, 0) = 1 AS audit,
       coalesce(g.check_auth, 0) = 1 AS ruvodev_view,
       coalesce(g.depart_manager, '') AS managed_departments,
       coalesce(rp.readonly, false) AS readonly,
       coalesce(rp.executive_auditor, false) AS executive_auditor,
       coalesce(rp.hq_admin_viewer, false) AS hq_admin_viewer,
       EXISTS (SELECT 1 FROM ruvodev_dingding.think_room tr
               WHERE tr.org_num = a.org_num AND tr.disabled = 0 AND a.id = ANY(tr.reviewer_ids)) AS room_reviewer,
       coalesce(x.extra_roles_json, '[]') AS extra_roles_json
)sql";

// The primary role is an inner join, so an account whose role is missing, switched off or of
// another organisation gives no row at all. Extra roles hang on a left join: with none, json_agg
// yields null, which the column list turns into '[]'. The text ends inside the WHERE clause, so
// whatever is appended must begin with AND.
constexpr std::string_view kIdentityJoins = R"sql(
JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num
LEFT JOIN ruvodev_native.org_lifecycle lc ON lc.org_num = a.org_num
LEFT JOIN ruvodev_native.role_profiles rp ON rp.role_id = g.id AND rp.org_num = g.org_num
LEFT JOIN LATERAL (
    SELECT json_agg(json_build_object(
               'title', coalesce(trim(eg.title), ''), 'rules', eg.rules,
               'scope', coalesce(eg.view_permissions, 0), 'audit', coalesce(eg.audit_auth, 0) = 1,
               'ruvodev_view', coalesce(eg.check_auth, 0) = 1, 'managed', coalesce(eg.depart_manager, ''),
               'readonly', coalesce(erp.readonly, false),
               'executive_auditor', coalesce(erp.executive_auditor, false),
               'hq_admin_viewer', coalesce(erp.hq_admin_viewer, false))
           ORDER BY eg.sort, eg.id)::text AS extra_roles_json
    FROM ruvodev_native.user_roles ur
    JOIN vorn_common.think_auth_group eg ON eg.id = ur.role_id AND eg.org_num = ur.org_num
    LEFT JOIN ruvodev_native.role_profiles erp ON erp.role_id = eg.id AND erp.org_num = eg.org_num
    WHERE ur.user_id = a.id AND ur.org_num = a.org_num AND eg.status = 1
) x ON true
WHERE a.status = 1 AND a.disable = 1 AND a.is_delete = 0 AND g.status = 1
  AND coalesce(lc.status, 'active') = 'active' AND coalesce(lc.login_enabled, true) = true
)sql";

}  // namespace

// Both expressions become part of the SQL text itself, so they must be placeholders or column
// expressions such as "$1", not values taken from a request.
std::string user_identity_query(std::string_view org_expr, std::string_view id_expr) {
    return std::string(kIdentityColumns) + "FROM vorn_common.think_admin a\n" + std::string(kIdentityJoins) +
           "  AND a.org_num = " + std::string(org_expr) + " AND a.id = " + std::string(id_expr) + "\nLIMIT 1";
}

namespace {

// The key is matched against the SHA-256 hex of the token, which load_session_identity binds as
// $1. A session past its end time gives no row, just like an unknown key.
const std::string kSessionIdentity = std::string(kIdentityColumns) +
                                     "FROM ruvodev_native.sessions s\n"
                                     "JOIN vorn_common.think_admin a ON a.id = s.uid\n" +
                                     std::string(kIdentityJoins) + "  AND s.key = $1 AND s.until > now()\nLIMIT 1";

const std::string kUserIdentity = user_identity_query("$1", "$2");

template <class Columns>
IdentityRow row_of(Columns c) {
    // Columns are matched by position alone. The SELECT list, the type list in query_identity,
    // these names and the IdentityRow fields must keep one order; two neighbouring booleans
    // swapped in one place would still compile and exchange their rights.
    auto& [id, org, oid, display, title, rules, reset, scope, audit, view, managed, ro, exec, hq, reviewer, extras] = c;
    return IdentityRow{id,    org,   std::move(oid), std::move(display), std::move(title), std::move(rules), reset,
                       scope, audit, view,           std::move(managed), ro,               exec,             hq,
                       reviewer, std::move(extras)};
}

// Runs one of the identity queries; no row gives none.
template <class... Args>
Result<std::optional<IdentityRow>> query_identity(const db::DbPool& pool, const std::string& sql, const Args&... args) {
    // A failed query leaves through TRY as an error, while a query that finds nobody succeeds with
    // an empty optional. Callers rely on the difference to choose between an error and "no such
    // user".
    TRY(auto row, pool.query_opt<std::int32_t, std::int32_t, std::string, std::string, std::string,
                                 std::optional<std::string>, bool, std::int32_t, bool, bool, std::string, bool, bool,
                                 bool, bool, std::string>(sql, args...));
    if (!row) return std::optional<IdentityRow>();
    return std::optional<IdentityRow>(row_of(std::move(*row)));
}

// One element of extra_roles_json. The field names are the keys written by json_build_object in
// kIdentityJoins, so a key has to be renamed in both places.
struct ExtraRoleRow {
    std::string title;
    // Optional because the query passes eg.rules on without a coalesce, so the JSON may hold null
    // here.
    std::optional<std::string> rules;
    std::int32_t scope = 0;
    bool audit = false;
    bool ruvodev_view = false;
    std::string managed;
    bool readonly = false;
    bool executive_auditor = false;
    bool hq_admin_viewer = false;
    TESSARO_FIELDS(ExtraRoleRow, title, rules, scope, audit, ruvodev_view, managed, readonly, executive_auditor,
                   hq_admin_viewer)
};

}  // namespace

// The search needs sorted rules; fold_identity_roles sorts them and grant_room_reviewer inserts in
// place to keep them so.
bool ResolvedIdentity::has_rule(std::int32_t rule) const { return std::binary_search(rules.begin(), rules.end(), rule); }

// Reads a comma-separated list, keeping order and duplicates and skipping pieces that are empty or
// do not parse: "3, x,,3" gives 3 and 3. Callers that search the result must sort it first.
template <class Id>
std::vector<Id> parse_id_list(std::string_view text) {
    std::vector<Id> ids;
    while (true) {
        auto comma = text.find(',');
        std::string_view piece = text::trim(text.substr(0, comma));
        Id v = 0;
        std::string err;
        if (!piece.empty() && http::text_parse::parse_integer(piece, v, err)) ids.push_back(v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return ids;
}

// The template's body lives in this source file, so other files can link only against the types
// instantiated here.
template std::vector<std::int32_t> parse_id_list<std::int32_t>(std::string_view text);
template std::vector<std::int64_t> parse_id_list<std::int64_t>(std::string_view text);

// Testing for an empty output is enough to place the commas, since each number adds at least one
// character: {3, 7} gives "3,7" and an empty list gives an empty string.
std::string join_id_list(const std::vector<std::int32_t>& ids) {
    std::string out;
    for (std::int32_t id : ids) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
    }
    return out;
}

// A role without a rule text grants no rules. Otherwise the ids are sorted and made unique:
// "7,5,7" gives 5 and 7.
std::vector<std::int32_t> parse_rule_ids(std::optional<std::string_view> text) {
    if (!text) return {};
    auto ids = parse_id_list(*text);
    sort_unique_ids(ids);
    return ids;
}

// Replaces the role-derived fields of the identity with the union over the given roles. For
// example, a read-only role with rule 5 and scope 2 plus a writable role with rule 6 and scope 1
// gives rules {5, 6} and scope 2, but writable rules {6} and writable scope 1, and the user is not
// read-only.
void fold_identity_roles(ResolvedIdentity& identity, IdentityRole primary, std::vector<IdentityRole> extras) {
    std::vector<std::string> titles;
    std::vector<std::int32_t> rules, managed, writable_rules, writable_managed;
    std::int32_t scope = 0, writable_scope = 0;
    // readonly starts true because it is combined with "and": one writable role clears it. The
    // other flags start false and are set by any role that has them.
    bool audit = false, view = false, exec = false, hq = false, readonly = true, writable_audit = false;
    // The primary role goes first so that its title leads role_titles; it also means the loop sees
    // at least one role, so readonly never stays true for want of roles.
    extras.insert(extras.begin(), std::move(primary));
    for (const auto& role : extras) {
        // Duplicate titles are dropped by a linear search instead of sorting, which would lose the
        // order of the roles.
        if (!role.title.empty() && std::find(titles.begin(), titles.end(), role.title) == titles.end())
            titles.push_back(role.title);
        rules.insert(rules.end(), role.rules.begin(), role.rules.end());
        managed.insert(managed.end(), role.managed.begin(), role.managed.end());
        scope = std::max(scope, role.scope);
        audit |= role.audit;
        view |= role.ruvodev_view;
        exec |= role.executive_auditor;
        hq |= role.hq_admin_viewer;
        readonly &= role.readonly;
        if (!role.readonly) {
            writable_rules.insert(writable_rules.end(), role.rules.begin(), role.rules.end());
            writable_managed.insert(writable_managed.end(), role.managed.begin(), role.managed.end());
            writable_scope = std::max(writable_scope, role.scope);
            writable_audit |= role.audit;
        }
    }
    // The lists were merely concatenated above, so two roles sharing a rule leave it twice until
    // this step, and has_rule could not search them.
    for (auto* list : {&rules, &managed, &writable_rules, &writable_managed}) sort_unique_ids(*list);
    identity.role_titles = std::move(titles);
    identity.rules = std::move(rules);
    identity.managed_departments = std::move(managed);
    identity.writable_rules = std::move(writable_rules);
    identity.writable_managed_departments = std::move(writable_managed);
    identity.scope = scope;
    identity.writable_scope = writable_scope;
    identity.audit = audit;
    identity.ruvodev_view = view;
    identity.writable_audit = writable_audit;
    identity.readonly = readonly;
    identity.executive_auditor = exec;
    identity.hq_admin_viewer = hq;
}

// Covers the account and its primary role only. Folding without extras still fills the writable
// fields: they equal the full ones for a writable role and stay empty or zero for a read-only one.
ResolvedIdentity identity_from_row(const IdentityRow& row) {
    ResolvedIdentity identity;
    identity.oid = row.oid;
    identity.display_name = row.display;
    identity.role_title = row.title;
    identity.user_id = row.id;
    identity.org_num = row.org_num;
    identity.must_change_password = row.reset;
    std::optional<std::string_view> rules;
    if (row.rules) rules = *row.rules;
    fold_identity_roles(identity,
                        IdentityRole{row.title, parse_rule_ids(rules), parse_id_list(row.managed_departments), row.scope,
                                     row.audit, row.ruvodev_view, row.readonly, row.executive_auditor, row.hq_admin_viewer},
                        {});
    return identity;
}

// Adds the extra roles to an identity that so far holds just the primary one. It must run once: a
// second run would take the merged rights for a single role, and if that is not read-only, rules
// from a read-only role would become writable. JSON that does not parse or decode leaves the
// identity with its primary role.
void merge_extra_roles(ResolvedIdentity& identity, std::string_view text) {
    if (text == "[]") return;
    auto doc = http::parse_json_body_text(text);
    if (!doc) return;
    std::vector<ExtraRoleRow> rows;
    json_decode::DecodeError err;
    if (!doc->is_array() || !json_decode::decode(*doc, rows, err) || rows.empty()) return;
    // The primary role is rebuilt from the identity's own fields, as copies, because the fold
    // below overwrites them.
    IdentityRole primary{identity.role_title,     identity.rules,    identity.managed_departments,
                         identity.scope,          identity.audit,    identity.ruvodev_view,
                         identity.readonly,       identity.executive_auditor, identity.hq_admin_viewer};
    std::vector<IdentityRole> extras;
    for (auto& r : rows) {
        std::optional<std::string_view> rules;
        if (r.rules) rules = *r.rules;
        extras.push_back(IdentityRole{std::move(r.title), parse_rule_ids(rules), parse_id_list(r.managed), r.scope,
                                      r.audit, r.ruvodev_view, r.readonly, r.executive_auditor, r.hq_admin_viewer});
    }
    fold_identity_roles(identity, std::move(primary), std::move(extras));
}

// Must follow merge_extra_roles, since readonly is final only then: run earlier, a read-only
// primary role would block the grant even though an extra role is writable. Rule 6 goes into both
// lists so that it survives writable_identity.
void grant_room_reviewer(ResolvedIdentity& identity, bool reviewer) {
    identity.room_reviewer = reviewer && !identity.readonly;
    if (identity.room_reviewer) {
        insert_sorted(identity.rules, 6);
        insert_sorted(identity.writable_rules, 6);
    }
}

// The writable fields stay as they are, so applying this twice gives the same result. Flags
// without a writable counterpart, such as ruvodev_view and executive_auditor, keep their value
// over all roles.
ResolvedIdentity writable_identity(const ResolvedIdentity& identity) {
    ResolvedIdentity w = identity;
    w.rules = identity.writable_rules;
    w.scope = identity.writable_scope;
    w.audit = identity.writable_audit;
    w.managed_departments = identity.writable_managed_departments;
    return w;
}

ResolvedIdentity build_identity(const IdentityRow& row) {
    ResolvedIdentity identity = identity_from_row(row);
    merge_extra_roles(identity, row.extra_roles_json);
    grant_room_reviewer(identity, row.room_reviewer);
    return identity;
}

// Reports rules and scope over all roles, but derives the audit and manager flags from the
// writable rights, so the client does not offer an action that a read-only role alone would allow.
Json identity_json(const ResolvedIdentity& id) {
    auto writable_has = [&](std::int32_t rule) {
        return std::binary_search(id.writable_rules.begin(), id.writable_rules.end(), rule);
    };
    // Scope 2 reaches by itself, while scope 1 needs at least one managed department: scope 1 with
    // an empty list gives false, and so does scope 0.
    bool reaches = id.writable_scope == 2 || (id.writable_scope == 1 && !id.writable_managed_departments.empty());
    // A room reviewer passes without any scope. Anyone else needs rule 6, the audit flag and a
    // reach, all from writable roles, though not necessarily from the same one.
    bool audit = !id.readonly && (id.room_reviewer || (writable_has(6) && id.writable_audit && reaches));
    return Json{
        {"id", id.user_id},
        {"name", id.display_name},
        {"role", id.role_title},
        {"roles", id.role_titles},
        {"readonly", id.readonly},
        {"rules", id.rules},
        {"org", id.org_num},
        {"org_num", id.org_num},
        {"scope", id.scope},
        {"audit", audit},
        {"audit_auth", audit ? 1 : 0},
        {"role_audit", !id.readonly && id.writable_audit && reaches},
        {"room_reviewer", id.room_reviewer},
        {"ruvodev_manager", !id.readonly && id.writable_scope == 2 && writable_has(5)},
        {"executive_auditor", id.scope == 2 ? true : id.executive_auditor},
        {"hq_admin_viewer", id.scope == 2 ? true : id.hq_admin_viewer},
        {"lcd_program_admin", false},
        {"capabilities", {{"signage", false}, {"ink", false}, {"lcd_programs", false}, {"lcd_templates", true}}},
        {"reset", id.must_change_password},
    };
}

// A missing token, an expired session and a disabled account all end in kLoginAgain, so the client
// has one case to handle. Nothing is cached here, so a changed role or status counts from the next
// load.
Result<ResolvedIdentity> load_session_identity(const db::DbPool& pool, const http::Headers& headers) {
    auto token = session_token(headers);
    if (!token) return std::unexpected(kLoginAgain);
    TRY(auto row, query_identity(pool, kSessionIdentity, sha256_hex(*token)));
    if (!row) return std::unexpected(kLoginAgain);
    return build_identity(*row);
}

// Loads an account by number without a session, under the same status conditions as a login. An
// unknown or disabled account is an empty optional, not an error.
Result<std::optional<ResolvedIdentity>> load_user_identity(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int32_t user_id) {
    TRY(auto row, query_identity(pool, kUserIdentity, org_num, user_id));
    if (!row) return std::optional<ResolvedIdentity>();
    return std::optional<ResolvedIdentity>(build_identity(*row));
}

// The first success is stored in the request, and later calls return a copy of it. On a write that
// passed the read-only guard, the stored identity is already the write view. Failures are not
// stored, so the next call tries again.
Result<ResolvedIdentity> resolve_request_identity(http::Request& req, const db::DbPool& pool) {
    if (const auto* cached = req.ext.get<ResolvedIdentity>()) return *cached;
    TRY(auto identity, load_session_identity(pool, req.headers));
    req.ext.set(identity);
    return identity;
}

// Holds back a user who must change the password first, unless the request was authenticated by an
// API key.
Result<ResolvedIdentity> session_user_extractor(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, resolve_request_identity(req, pool));
    if (identity.must_change_password && !req.ext.get<ApiKeyAuthenticated>())
        return std::unexpected(kMustChangePassword);
    return identity;
}

// Leaves out the password check, for routes that must also answer a user whose password change is
// still due.
Result<ResolvedIdentity> session_identity_extractor(http::Request& req, const db::DbPool& pool) {
    return resolve_request_identity(req, pool);
}

}  // namespace tessaro::auth
