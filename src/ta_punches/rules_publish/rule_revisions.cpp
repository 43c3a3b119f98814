/*
 * Writes rows into the rule revision log and reads the latest ones back as JSON for the console.
 * The writer first resolves the author's name and then inserts, as two separate statements, so the
 * name is stored as text in the row and the list shows it without another look-up. The reader
 * settles the caller's session and permission before it queries, then turns each row's two
 * documents from text back into JSON. Both keep to one organisation by its number.
 */
#include "ta_punches/rules_publish/rule_revisions.hpp"

#include <tuple>

#include "core/auth/permissions.hpp"
#include "core/text.hpp"

namespace tessaro::ta {

namespace {

// A real name of only spaces is turned into null by nullif, so coalesce falls through to the
// username.
constexpr std::string_view kSelectAuthorName =
    "SELECT coalesce(nullif(btrim(real_name),''), username) FROM vorn_common.think_admin "
    "WHERE id = $1::int4 AND org_num = $2::int4";

constexpr std::string_view kInsertRevision = R"sql(
INSERT INTO attendance_native.rule_revisions
    (org_num, scope_kind, target_id, summary, before_json, after_json, created_by, created_by_name)
VALUES ($1::int4, $2, $3::int8, $4, $5::jsonb, $6::jsonb, $7::int4, $8)
)sql";

// The documents are cast to text because the rows are read into plain strings; stored_document
// parses them afterwards.
constexpr std::string_view kSelectRevisions = R"sql(
SELECT id, scope_kind, target_id, effective_date, summary, before_json::text AS b_txt, after_json::text AS a_txt,
       created_by, created_by_name,
       to_char(created_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS') AS created_local
FROM attendance_native.rule_revisions
WHERE org_num = $1::int4
ORDER BY id DESC
LIMIT 50
)sql";

constexpr std::int32_t kRuleRevisionsView = 37;

std::string uid_name(std::int32_t user_id) { return "UID-" + std::to_string(user_id); }

// Parsing runs without exceptions: text that is not valid JSON becomes an empty object, so one
// such row does not fail the whole list.
Json stored_document(const std::string& text) {
    Json doc = Json::parse(text, nullptr, false);
    return doc.is_discarded() ? Json::object() : doc;
}

}  // namespace

Result<void> insert_rule_revision(const db::DbPool& pool, std::int32_t org_num, std::string_view scope_kind,
                                  std::int64_t target_id, std::string_view summary, const Json& before,
                                  const Json& after, const auth::ResolvedIdentity& author) {
    TRY(auto name, pool.query_opt<std::optional<std::string>>(kSelectAuthorName, author.user_id, org_num));
    // Both a missing row and a row with a null name fall back, so user 42 is then recorded as
    // "UID-42".
    std::string author_name = name && *name ? **name : uid_name(author.user_id);
    TRY_DO(pool.exec(kInsertRevision, org_num, scope_kind, target_id, summary, before, after, author.user_id,
                     author_name));
    return {};
}

std::string revision_author_name(const auth::ResolvedIdentity& author) {
    return text::trim(author.display_name).empty() ? uid_name(author.user_id) : author.display_name;
}

Result<http::Response> list_rule_revisions(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    bool allowed = who.scope == 1 || who.scope == 2 || who.has_rule(auth::kRuleSettings) ||
                   who.has_rule(kRuleRevisionsView);
    if (!allowed) return std::unexpected(auth::kNoPermission);

    TRY(auto rows, (pool.query<std::int64_t, std::string, std::int64_t, std::string, std::string, std::string,
                               std::string, std::int32_t, std::string, std::string>(kSelectRevisions, who.org_num)));
    Json items = Json::array();
    // The names bind by position: this list, the query's types and the columns of kSelectRevisions
    // have to change together.
    for (auto& [id, kind, target, effective, summary, before, after, actor, actor_name, created] : rows)
        items.push_back(Json{{"id", id},
                             {"entity_type", kind},
                             {"entity_id", target},
                             {"effective_date", effective},
                             {"summary", summary},
                             {"before", stored_document(before)},
                             {"after", stored_document(after)},
                             {"actor_id", actor},
                             {"actor_name", actor_name},
                             {"created_at", created}});
    return json_response(Json{{"items", std::move(items)}});
}

}  // namespace tessaro::ta
