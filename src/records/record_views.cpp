/*
 * Answers a request for one kind of record by looking it up in a table that gives its rule, query,
 * order and what a department manager may see. get_records resolves the caller, checks the rule
 * and the role level, and assembles the SQL; packages and paged users branch off to functions of
 * their own. PostgreSQL produces the JSON text in the table-driven lists, and this code only joins
 * it. The placeholders in each SQL text and the values bound to it are kept in step by hand, so a
 * change to one needs the other.
 */
#include "records/record_views.hpp"

#include <algorithm>
#include <limits>

#include "assets/asset_store.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "records/package_rows.hpp"
#include "records/record_queries.hpp"

namespace tessaro::records {

namespace {

constexpr ApiError kUnknownKind{404, "页面不存在"};

struct RecordsQuery {
    // Has an effect only for the users kind; the other kinds ignore it and return their full list.
    std::optional<bool> paged;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    std::optional<std::string> q;
    std::optional<std::int32_t> department_id;
    TESSARO_FIELDS(RecordsQuery, paged, page, page_size, q, department_id)
};

enum class Restriction { None, ManagedUsers, ManagedDepartments };

struct RecordKind {
    std::string_view name;
    std::int32_t rule;
    // Must use $1 for the organisation; a kind with a restriction must also end in a WHERE that an
    // AND can extend.
    std::string_view rows;
    // Replaced by descending id when the caller is restricted. For events and api-logs it also
    // carries the row limit.
    std::string_view order;
    // What a department manager (role level 1) may read of this kind; None: nothing.
    Restriction managed;
};

const RecordKind kKinds[] = {
    {"departments", auth::kRuleDepartments, queries::kDepartments, " ORDER BY sort,id", Restriction::None},
    {"roles", auth::kRuleRoles, queries::kRoles, " ORDER BY id DESC", Restriction::None},
    {"users", auth::kRuleUserManagement, queries::kUsers, " ORDER BY id DESC", Restriction::ManagedUsers},
    {"areas", auth::kRuleAreas, queries::kAreas, " ORDER BY sort,id", Restriction::None},
    {"events", auth::kRuleAudit, queries::kEvents, " ORDER BY create_time DESC,id DESC LIMIT 2000", Restriction::None},
    {"api-logs", auth::kRuleApiLogs, queries::kApiLogs, " ORDER BY create_time DESC,id DESC LIMIT 2000",
     Restriction::None},
    {"settings", auth::kRuleSettings, queries::kSettings, " ORDER BY id DESC", Restriction::None},
    {"user-departments", auth::kRuleUserManagement, queries::kUserDepartments, " ORDER BY id DESC",
     Restriction::ManagedDepartments},
};

constexpr std::string_view kPackagesKind = "packages";

// Only ordinary members of the managed departments, never the manager itself.
constexpr std::string_view kManagedUsers = " AND id<>$2 AND department_id=ANY($3) AND _is_managed_member";
// Here $2 is the department list, not the user id as in the users restriction, so get_records
// binds different values for the two.
constexpr std::string_view kManagedDepartments = " AND status=1 AND id=ANY($2)";
// The administrator's paged query binds the same eight parameters; this only names the types of the
// two it does not use, which PostgreSQL needs to accept them.
constexpr std::string_view kUnusedPagedParams = " AND $2::int4 IS NOT NULL AND $3::int4[] IS NOT NULL";

// Removing a key that a row does not have does nothing, so one list of helper columns serves every
// kind.
std::string wrap_rows(std::string_view query) {
    return "SELECT (to_jsonb(t) - ARRAY['org_num','_area_sort','_is_managed_member'])::text FROM (" +
           std::string(query) + ") t";
}

http::Response json_text(std::string body) { return http::json_text_response(200, std::move(body)); }

// Packages are not in kKinds, so the rule and the administrator level are checked here. The sort
// sits inside jsonb_agg, which fixes the order of the array itself; no packages give [].
Result<http::Response> list_packages(const auth::ResolvedIdentity& who, const db::DbPool& pool) {
    if (!who.has_rule(auth::kRulePackages) || who.scope != 2) return std::unexpected(auth::kNoPermission);
    TRY(bool store, assets::asset_store_exists(pool));
    std::string sql =
        "SELECT coalesce(jsonb_agg(r ORDER BY present_code DESC,create_time DESC NULLS LAST,id DESC),'[]'::jsonb)\n"
        "           FROM (SELECT " +
        std::string(kPackageListColumns) + " " + package_from_clause(store) + " WHERE p.org_num=$1) r";
    TRY(Json list, pool.query_one<Json>(sql, who.org_num));
    return json_response(list);
}

Result<http::Response> list_users_page(const auth::ResolvedIdentity& who, const RecordsQuery& query, bool restricted,
                                       const db::DbPool& pool) {
    UsersPage page = users_page(query.page, query.page_size);
    std::optional<std::string> search;
    // A search of blanks only counts as no search and leaves $4 null.
    if (query.q) {
        std::string trimmed = text::trimmed(*query.q);
        if (!trimmed.empty()) search = escape_like_pattern(trimmed);
    }
    std::string sql = std::string(queries::kPagedUsersHead) +
                      std::string(restricted ? kManagedUsers : kUnusedPagedParams) +
                      std::string(queries::kPagedUsersTail);
    // Bound in the order $1 to $8 of the assembled query.
    TRY(std::string body, pool.query_one<std::string>(sql, who.org_num, who.user_id, who.managed_departments, search,
                                                      query.department_id, page.page_size, page.offset, page.page));
    return json_text(std::move(body));
}

}  // namespace

std::optional<std::string> escape_like_pattern(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // For example, 50%_a becomes %50\%\_a%. Working byte by byte is enough for UTF-8, whose
    // multi-byte characters never contain these three bytes.
    std::string out = "%";
    for (char c : *text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out + "%";
}

UsersPage users_page(std::optional<std::int64_t> page, std::optional<std::int64_t> page_size) {
    UsersPage p;
    // The lower bound of 1 also keeps the division below from dividing by zero. Page 3 with size
    // 20 gives offset 40; size 500 is cut to 200.
    p.page_size = page_size ? std::clamp<std::int64_t>(*page_size, 1, kMaxPageSize) : kDefaultPageSize;
    p.page = page && *page > 1 ? *page : 1;
    // A page so far out that its offset would not fit a 64-bit integer is held at the last one that does.
    p.page = std::min(p.page, std::numeric_limits<std::int64_t>::max() / p.page_size);
    p.offset = (p.page - 1) * p.page_size;
    return p;
}

Result<http::Response> get_records(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::string kind_name, http::path_param<std::string>(req, "kind"));
    TRY(RecordsQuery query, http::read_query<RecordsQuery>(req));

    if (kind_name == kPackagesKind) return list_packages(who, pool);
    const RecordKind* kind = nullptr;
    for (const auto& k : kKinds)
        if (k.name == kind_name) kind = &k;
    // The caller is already resolved here, so a request without a valid session fails before it
    // can learn which kinds exist.
    if (!kind) return std::unexpected(kUnknownKind);

    if (!who.has_rule(kind->rule)) return std::unexpected(auth::kNoPermission);
    bool restricted = false;
    if (who.scope != 2) {
        // Only role level 1 gets past this, and only for a kind that defines a restriction.
        if (who.scope != 1 || kind->managed == Restriction::None) return std::unexpected(auth::kNoPermission);
        restricted = true;
    }

    if (query.paged.value_or(false) && kind->managed == Restriction::ManagedUsers)
        return list_users_page(who, query, restricted, pool);

    std::string sql(kind->rows);
    if (restricted) sql += kind->managed == Restriction::ManagedUsers ? kManagedUsers : kManagedDepartments;
    sql += restricted ? " ORDER BY id DESC" : kind->order;

    // A placeholder that one of the three branches replaces. They are separate calls because
    // PostgreSQL rejects a statement whose bound values do not match its placeholders in number.
    db::DbResult<std::vector<std::string>> rows = std::unexpected(db::DbError{});
    if (!restricted)
        rows = pool.query<std::string>(wrap_rows(sql), who.org_num);
    else if (kind->managed == Restriction::ManagedUsers)
        rows = pool.query<std::string>(wrap_rows(sql), who.org_num, who.user_id, who.managed_departments);
    else
        rows = pool.query<std::string>(wrap_rows(sql), who.org_num, who.managed_departments);
    if (!rows) return std::unexpected(Failure(rows.error()));

    // Each row is already a JSON object as text, so commas and brackets complete the array; no
    // rows give [].
    std::string body = "[";
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (i) body += ',';
        body += (*rows)[i];
    }
    body += ']';
    return json_text(std::move(body));
}

}  // namespace tessaro::records
