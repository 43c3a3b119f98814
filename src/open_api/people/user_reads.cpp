/*
 * Answers the read side of the employee interface: a filtered list paged by account id, one full
 * record by reference, and a resolve that turns an id, a username or a platform id into an
 * identity with its department, rooms and common areas. The list and the single record both read
 * through kUserRowSelect, so their columns are computed alike; the resolve has its own profile
 * query and builds its own JSON. The queries run straight on the pool with no shared transaction,
 * so a change made between two of them can show in one part of an answer and not in another.
 */
#include <algorithm>

#include "core/auth/identity.hpp"
#include "core/text.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/people/people_rules.hpp"
#include "open_api/people/user_record.hpp"
#include "open_api/people/user_routes.hpp"
#include "open_api/reference_resolvers.hpp"

namespace tessaro::open_api::people {

namespace {

constexpr std::int32_t kDefaultPage = 200;
constexpr std::int32_t kMaxPage = 1000;

// Parameters are numbered by their position in the query_users call, not by where they appear
// here, so a new filter takes the next number and goes at the end of that call. A null parameter
// switches its filter off; $8, $9 and $10 always carry a value. An account counts as enabled when
// disable and status are both 1. The order by a.id must stay, because the cursor condition a.id >
// $10 relies on it.
const std::string kListUsers = std::string(kUserRowSelect) + R"sql(
 WHERE a.org_num = $1 AND a.is_delete = 0
   AND ($9::bool OR (a.disable = 1 AND a.status = 1))
   AND a.id > $10
   AND ($2::text IS NULL OR a.real_name ILIKE $2 ESCAPE '\' OR a.nickname ILIKE $2 ESCAPE '\'
        OR a.username ILIKE $2 ESCAPE '\' OR coalesce(a.user_num, '') ILIKE $2 ESCAPE '\'
        OR coalesce(a.phone, '') ILIKE $2 ESCAPE '\' OR coalesce(a.email, '') ILIKE $2 ESCAPE '\')
   AND ($3::text IS NULL OR btrim(coalesce(d.name, '')) = $3)
   AND ($4::int IS NULL OR a.department_id = $4)
   AND ($5::int[] IS NULL OR a.id = ANY($5))
   AND ($6::text[] IS NULL OR btrim(coalesce(a.enter_wechat_id, '')) = ANY($6))
   AND ($7::int IS NULL OR $7 = ANY(coalesce(a.common_area_ids, ARRAY[]::int[])))
   AND ($11::text IS NULL OR a.external_id = $11)
   AND ($12::text IS NULL OR lower(coalesce(a.user_num, '')) = lower($12))
   AND ($13::bigint IS NULL OR coalesce(a.last_time, 0) >= $13)
 ORDER BY a.id ASC
 LIMIT $8)sql";

constexpr std::string_view kUsernameOf =
    "SELECT coalesce(username, '') FROM vorn_common.think_admin WHERE org_num = $1 AND id = $2 LIMIT 1";

// Column order must match the type list and the std::tie in resolve_open_user_body. There is no
// is_delete condition, as the id comes from an identity that was loaded just before.
constexpr std::string_view kResolveProfile = R"sql(
SELECT coalesce(a.username, ''), coalesce(a.phone, ''), coalesce(a.email, ''), coalesce(a.department_id, 0)::int,
       btrim(coalesce(a.enter_wechat_id, '')), btrim(coalesce(a.dingding_unionid, '')),
       btrim(coalesce(a.dingding_id, '')), btrim(coalesce(a."flyBook_open_id", '')),
       coalesce(d.name, ''), coalesce(d.room_id, ''), coalesce(d.default_room, 0)::int
  FROM vorn_common.think_admin a
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num IN (a.org_num, -1)
 WHERE a.org_num = $1 AND a.id = $2
 LIMIT 1)sql";

// A text filter: trimmed, and none when nothing is left.
std::optional<std::string> filter_text(const std::optional<std::string>& text) {
    auto t = trim_text(text);
    if (!t || t->empty()) return std::nullopt;
    return t;
}

// The ILIKE pattern of a search text: backslash, percent and underscore match only themselves.
std::string search_pattern(std::string_view text) {
    // The text may match anywhere in a column: 50%_a becomes %50\%\_a%. The backslash added here
    // has to stay the character named by ESCAPE in kListUsers.
    std::string out = "%";
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out + "%";
}

// Expands UserTuple into the column types of the query, so the list follows the tuple when a
// column is added. The arguments bind to $1, $2 and so on in the order given.
template <std::size_t... I, class... Args>
auto query_users(const db::DbPool& pool, std::index_sequence<I...>, const Args&... args) {
    return pool.query<std::tuple_element_t<I, UserTuple>...>(kListUsers, args...);
}

}  // namespace

OpenResult<OpenAnswer> list_open_users_body(const OpenCall& call, OpenUsersQuery query) {
    const std::int32_t org = call.key.org_num;
    std::optional<std::string> search;
    if (auto q = filter_text(query.query)) search = search_pattern(*q);
    std::optional<std::vector<std::int32_t>> ids;
    if (query.ids) {
        // When parsing yields no id, the filter stays null and the list is not narrowed, instead
        // of matching nobody. The WeCom ids below follow the same rule.
        auto parsed = auth::parse_id_list(*query.ids);
        if (!parsed.empty()) ids = std::move(parsed);
    }
    std::optional<std::vector<std::string>> wecom_ids;
    if (query.wecom_ids) {
        std::vector<std::string> pieces;
        // Blank pieces are dropped: "a, ,b" gives a and b.
        for (auto piece : text::split(*query.wecom_ids, ','))
            if (auto t = text::trimmed(piece); !t.empty()) pieces.push_back(std::move(t));
        if (!pieces.empty()) wecom_ids = std::move(pieces);
    }
    // A limit outside the range is moved to its nearest end, not refused: 0 becomes 1 and 5000
    // becomes 1000. Without a limit the page holds 200.
    std::int32_t limit = query.limit ? std::clamp(*query.limit, 1, kMaxPage) : kDefaultPage;
    // A missing or negative cursor starts from 0, which places the first page at the lowest
    // positive id.
    std::int32_t after = std::max(query.after_id.value_or(0), 0);

    auto rows = query_users(call.key.pool, std::make_index_sequence<std::tuple_size_v<UserTuple>>{}, org, search,
                            filter_text(query.department), query.department_id, ids, wecom_ids, query.common_area_id,
                            static_cast<std::int64_t>(limit) + 1, query.include_disabled.value_or(false), after,
                            filter_text(query.external_id), filter_text(query.employee_no), query.since_updated_at);
    if (!rows) return std::unexpected(open_failure(500, "DB_ERROR", "查询员工列表失败"));
    // The query asks for one row more than the page holds, which tells whether more follow without
    // a count. With a limit of 200 it asks for 201; if 201 come back, has_more is true and the
    // last row is cut off, to open the next page.
    bool has_more = rows->size() > static_cast<std::size_t>(limit);
    if (has_more) rows->resize(static_cast<std::size_t>(limit));

    std::vector<UserRow> page;
    std::vector<std::int32_t> page_ids;
    for (auto& t : *rows) {
        page.push_back(user_row_from(std::move(t)));
        page_ids.push_back(page.back().id);
    }
    std::map<std::int32_t, std::vector<users::CommonAreaRow>> areas;
    // The areas of the whole page are loaded by one call instead of one per employee; an empty
    // page skips it.
    if (!page_ids.empty()) {
        auto loaded = users::query_users_common_areas(call.key.pool, org, page_ids);
        if (!loaded) return std::unexpected(open_failure(500, "DB_ERROR", "加载员工常用区域失败"));
        areas = std::move(*loaded);
    }
    Json list = Json::array();
    for (const auto& row : page) list.push_back(open_user_row_to_json(row, areas));
    // An empty page hands back the cursor it was given, so a caller can ask again from the same
    // place and pick up accounts added later.
    std::int32_t next = page.empty() ? after : page.back().id;
    return OpenAnswer{200, Json{{"ok", true},
                                {"org_num", org},
                                {"pagination", {{"count", page.size()}, {"has_more", has_more}, {"next_after_id", next}}},
                                {"users", std::move(list)}}};
}

OpenResult<OpenAnswer> get_open_user_body(const OpenCall& call, std::string ref) {
    const std::int32_t org = call.key.org_num;
    TRY(std::int32_t id, resolve_user_ref(call.key.pool, org, UserRef{.text = ref}));
    TRY(auto record, load_open_user(call.key.pool, org, id));
    // The account can vanish between resolving the reference and loading the record, so an empty
    // record still needs its own 404.
    if (!record) return std::unexpected(open_failure(404, "USER_NOT_FOUND", "未在本组织找到指定员工"));
    return OpenAnswer{200, Json{{"ok", true}, {"org_num", org}, {"user", std::move(*record)}}};
}

OpenResult<OpenAnswer> resolve_open_user_body(const OpenCall& call, OpenUserResolveQuery query) {
    const std::int32_t org = call.key.org_num;
    const db::DbPool& pool = call.key.pool;
    auth::ResolvedIdentity identity;
    std::string lookup;
    std::string username = text::trimmed(query.username.value_or(""));
    std::string platform = text::trimmed(query.platform.value_or(""));
    std::string ext_id = text::trimmed(query.ext_id.value_or(""));
    // A positive id wins over the other parameters, then username, then platform with ext_id. An
    // id of 0 or below is passed over and the next form is tried.
    if (query.id && *query.id > 0) {
        auto loaded = auth::load_user_identity(pool, org, *query.id);
        if (!loaded) return std::unexpected(open_failure(500, "DB_ERROR", "加载员工失败"));
        if (!*loaded) return std::unexpected(open_failure(404, "ACTING_USER_NOT_FOUND", "未在本组织找到对应的员工账号"));
        identity = std::move(**loaded);
        auto name = pool.query_opt<std::string>(kUsernameOf, org, identity.user_id);
        lookup = "username:" + (name && *name ? **name : std::string());
    } else {
        // Builds the same prefixed reference that resolve_acting_user takes: username li gives
        // "username:li", platform wecom with ext_id u7 gives "wecom:u7".
        std::string text;
        if (!username.empty()) text = "username:" + username;
        else if (!platform.empty() && !ext_id.empty()) text = platform + ":" + ext_id;
        else return std::unexpected(open_failure(400, "INVALID_PARAMS", "请传入 id、username 或 platform + ext_id"));
        TRY(auto acting, resolve_acting_user(pool, text, org));
        identity = std::move(acting.identity);
        lookup = std::move(acting.reference);
    }

    auto profile = pool.query_opt<std::string, std::string, std::string, std::int32_t, std::string, std::string,
                                  std::string, std::string, std::string, std::string, std::int32_t>(
        kResolveProfile, org, identity.user_id);
    std::string p_username, phone, email, wecom, unionid, dingtalk, feishu, department_name, room_id;
    std::int32_t department_id = 0, default_room = 0;
    if (profile && *profile)
        std::tie(p_username, phone, email, department_id, wecom, unionid, dingtalk, feishu, department_name, room_id,
                 default_room) = std::move(**profile);
    auto areas = users::load_users_common_areas(pool, org, identity.user_id);
    if (!areas) return std::unexpected(open_failure(500, "DB_ERROR", "加载员工常用区域失败"));
    users::CommonAreaLists lists = users::common_areas_json(*areas);

    // A lookup by id prefers the stored WeCom id for the header and falls back to the username; a
    // lookup by reference keeps the reference that resolve_acting_user returned.
    std::string acting_header = query.id && !wecom.empty() ? "wecom:" + wecom : lookup;
    // audit_auth is reduced to 1 or 0 here, while the list and the full record carry the number
    // from the select. dingtalk_unionid falls back to the dingding_id column when no union id is
    // stored, as in the other two shapes.
    Json user{{"id", identity.user_id},
              {"org_num", org},
              {"username", p_username},
              {"name", identity.display_name},
              {"role", identity.role_title},
              {"audit_auth", identity.audit ? 1 : 0},
              {"phone", phone},
              {"email", email},
              {"department_id", department_id},
              {"department_name", department_name},
              {"department",
               {{"id", department_id},
                {"name", department_name},
                {"room_id", room_id},
                {"room_ids", auth::parse_id_list(room_id)},
                {"default_room_id", default_room}}},
              {"default_room_id", default_room},
              {"wecom_userid", wecom},
              {"dingtalk_unionid", unionid.empty() ? dingtalk : unionid},
              {"feishu_open_id", feishu},
              {"common_area_ids", lists.ids},
              {"common_area_public_ids", lists.public_ids},
              {"common_areas", std::move(lists.areas)},
              {"readonly", identity.readonly},
              {"acting_header", acting_header}};
    return OpenAnswer{200, Json{{"ok", true}, {"org_num", org}, {"user", std::move(user)}}};
}

}  // namespace tessaro::open_api::people
