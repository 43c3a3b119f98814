/*
 * Reads and edits the account of the session's user; the user id and organisation in each
 * statement come from the resolved identity, not from the body. An edit goes through trimming,
 * then check_update, which needs no database, then one transaction for the account row, the avatar
 * row and the audit record. Only after the commit is the card read again through
 * load_session_profile, which also serves the plain read, so both routes answer in the same shape.
 */
#include "signin/profile.hpp"

#include "core/http/readers.hpp"
#include "core/pictures/data_url.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "signin/org_name_sql.hpp"
#include "users/common_areas.hpp"

namespace tessaro::auth {

namespace {

// The column order must match both the type list and the structured binding in
// load_session_profile. The coalesce calls turn nulls into empty text or 0 because those columns
// are read into plain values; avatar_data is read as an optional and may stay null. The left joins
// keep the account's row when it has no department, lifecycle or avatar row. A department also
// joins when its org_num is -1.
constexpr std::string_view kSelectProfile =
    "SELECT coalesce(a.username,''), coalesce(a.real_name,''), coalesce(a.nickname,''), coalesce(a.phone,''),\n"
    "       coalesce(a.email,''), coalesce(a.card,''), coalesce(d.name,''),\n"
    "       " TESSARO_ORG_DISPLAY_NAME_SQL("a.org_num", "lc", "o") ",\n"
    "       coalesce(lc.org_code,''), coalesce(a.loginnum,0)::int,\n"
    "       CASE WHEN coalesce(a.last_login_time,0)>0\n"
    "            THEN to_char(to_timestamp(a.last_login_time) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')\n"
    "            ELSE '' END,\n"
    "       ua.avatar_data\n"
    "FROM vorn_common.think_admin a\n"
    "LEFT JOIN vorn_common.think_department d ON d.id=a.department_id AND (d.org_num=a.org_num OR d.org_num=-1)\n"
    "LEFT JOIN vorn_common.think_organization o ON o.org_num=a.org_num\n"
    "LEFT JOIN ruvodev_native.org_lifecycle lc ON lc.org_num=a.org_num\n"
    "LEFT JOIN ruvodev_native.user_avatars ua ON ua.user_id=a.id AND ua.org_num=a.org_num\n"
    "WHERE a.id=$1 AND a.org_num=$2 AND a.is_delete=0\n"
    "LIMIT 1";

// A null parameter keeps the stored value, while empty text replaces it, so sending "" clears a
// nickname, phone or e-mail address. The arguments of exec follow the parameter numbers, not their
// place in the text: the areas are $7 although they stand before $5 and $6.
constexpr std::string_view kUpdateAccount = R"sql(
UPDATE vorn_common.think_admin
SET real_name=coalesce($1, real_name), nickname=coalesce($2, nickname), phone=coalesce($3, phone),
    email=coalesce($4, email), common_area_ids=coalesce($7::int[], common_area_ids),
    last_time=extract(epoch from now())::int
WHERE id=$5 AND org_num=$6 AND is_delete=0)sql";

// The conflict is on user_id alone, so a user has one avatar row, and a later upload also moves
// that row to the organisation of the current identity.
constexpr std::string_view kUpsertAvatar = R"sql(
INSERT INTO ruvodev_native.user_avatars(user_id, org_num, avatar_data, updated_at) VALUES($1, $2, $3, now())
ON CONFLICT (user_id) DO UPDATE SET org_num=EXCLUDED.org_num, avatar_data=EXCLUDED.avatar_data, updated_at=now())sql";

constexpr std::string_view kDeleteAvatar = "DELETE FROM ruvodev_native.user_avatars WHERE user_id=$1 AND org_num=$2";

constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxPhoneChars = 20;
constexpr std::size_t kMaxEmailChars = 75;

struct SelfProfileUpdate {
    std::optional<std::string> real_name;
    std::optional<std::string> nickname;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> avatar;
    std::optional<std::vector<std::int32_t>> common_area_ids;
    std::optional<std::vector<std::string>> common_area_public_ids;
    TESSARO_FIELDS(SelfProfileUpdate, real_name, nickname, phone, email, avatar, common_area_ids,
                   common_area_public_ids)
};

// Keeps an absent field apart from a blank one: nullopt stays nullopt and means "leave as it is",
// while "  " becomes "" and means "clear" or, for the avatar, "delete".
std::optional<std::string> trimmed(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return text::trimmed(*v);
}

// The checks that need no database, on the trimmed values; the first failure is the answer.
Result<void> check_update(const SelfProfileUpdate& u) {
    auto refuse = [](std::string_view message) { return std::unexpected(Failure(ApiError{400, message})); };
    // A name that is sent may not be blank, whereas the other text fields may. The limit is
    // inclusive: 64 characters pass and 65 are refused.
    if (u.real_name && (u.real_name->empty() || text::char_count(*u.real_name) > kMaxNameChars))
        return refuse("姓名不能为空且不超过 64 个字符");
    if (u.nickname && text::char_count(*u.nickname) > kMaxNameChars) return refuse("昵称不能超过 64 个字符");
    if (u.phone && text::char_count(*u.phone) > kMaxPhoneChars) return refuse("联系电话不能超过 20 个字符");
    if (u.email && !u.email->empty() && !is_acceptable_email(*u.email))
        return refuse("电子邮箱格式不正确或超过 75 个字符");
    // Blank text passes because it asks for deletion, and a built-in key passes because it is a
    // path, not image data. Anything else must be a PNG or JPEG data URL within the byte limit, at
    // most 512 pixels on each side.
    if (u.avatar && !u.avatar->empty() && !is_builtin_avatar(*u.avatar)) {
        auto size = check_image_data_url(*u.avatar, kMaxAvatarBytes);
        if (!size) return refuse("头像仅支持 256 KB 以内的 PNG / JPEG 图片或内置 3D 头像");
        if (size->width > kMaxAvatarSide || size->height > kMaxAvatarSide) return refuse("头像尺寸不能超过 512 × 512 像素");
    }
    // Only the numeric ids are checked here; public ids need the database and are left to
    // resolve_common_area_ids inside the transaction.
    if (u.common_area_ids) {
        auto checked = users::validate_common_area_ids(*u.common_area_ids);
        if (!checked) return refuse(checked.error());
    }
    return {};
}

}  // namespace

bool is_acceptable_email(std::string_view email) {
    auto at = email.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view domain = email.substr(at + 1);
    if (domain.empty() || domain.find('.') == std::string_view::npos) return false;
    if (email.ends_with('.') || text::char_count(email) > kMaxEmailChars) return false;
    // The loop header has no increment because next_code_point moves i past the character it
    // reads; this also finds white space that takes several bytes.
    for (std::size_t i = 0; i < email.size();)
        if (text::is_unicode_whitespace(text::next_code_point(email, i))) return false;
    return true;
}

bool is_builtin_avatar(std::string_view key) {
    constexpr std::string_view kPrefix = "/avatars/avatar-0", kSuffix = ".jpg";
    // The exact length, 17 + 1 + 4 = 22, is tested first, so the prefix and suffix cannot overlap
    // and exactly one character, at index 17, is left to be the digit.
    if (key.size() != kPrefix.size() + 1 + kSuffix.size() || !key.starts_with(kPrefix) || !key.ends_with(kSuffix))
        return false;
    char n = key[kPrefix.size()];
    return n >= '1' && n <= '8';
}

Result<Json> load_session_profile(const db::DbPool& pool, const ResolvedIdentity& identity) {
    // The extra parentheses keep the commas of the template list from splitting the macro's
    // argument.
    TRY(auto row, (pool.query_opt<std::string, std::string, std::string, std::string, std::string, std::string,
                                  std::string, std::string, std::string, std::int32_t, std::string,
                                  std::optional<std::string>>(kSelectProfile, identity.user_id, identity.org_num)));
    if (!row) return std::unexpected(kLoginAgain);
    auto& [username, real_name, nickname, phone, email, card, department, org_name, org_code, logins, last_login,
           avatar] = *row;
    TRY(auto areas, users::load_users_common_areas(pool, identity.org_num, identity.user_id));
    auto lists = users::common_areas_json(areas);
    // The roles, scope and read-only flag come from the identity resolved for this request; the
    // account row supplies the personal fields.
    return Json{{"id", identity.user_id},
                {"username", username},
                {"real_name", real_name},
                {"nickname", nickname},
                {"phone", phone},
                {"email", email},
                {"card", card},
                {"department_name", department},
                {"org_name", org_name},
                {"org_code", org_code},
                {"role", identity.role_title},
                {"roles", identity.role_titles},
                {"scope", identity.scope},
                {"readonly", identity.readonly},
                {"login_count", logins},
                {"last_login_time", last_login},
                {"avatar", avatar ? Json(*avatar) : Json(nullptr)},
                {"common_area_ids", lists.ids},
                {"common_area_public_ids", lists.public_ids},
                {"common_areas", lists.areas}};
}

Result<http::Response> get_profile(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, session_user_extractor(req, pool));
    TRY(auto card, load_session_profile(pool, identity));
    return json_response(card);
}

Result<http::Response> update_profile(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, session_user_extractor(req, pool));
    TRY(SelfProfileUpdate body, http::read_json<SelfProfileUpdate>(req));
    // Must run before check_update, so that the limits count trimmed text and an avatar of blanks
    // is taken as a deletion instead of a malformed image.
    for (auto* field : {&body.real_name, &body.nickname, &body.phone, &body.email, &body.avatar}) *field = trimmed(*field);
    TRY_DO(check_update(body));

    // From here on an error return comes before commit(), so the account, avatar and audit changes
    // are kept together or not at all.
    TRY(auto tx, pool.begin());
    std::optional<std::vector<std::int32_t>> areas;
    // Either list is enough, and the one not sent counts as empty. With neither sent, areas stays
    // nullopt and the update keeps the stored column.
    if (body.common_area_ids || body.common_area_public_ids) {
        TRY(auto resolved, users::resolve_common_area_ids(tx, identity.org_num,
                                                          body.common_area_ids.value_or(std::vector<std::int32_t>()),
                                                          body.common_area_public_ids.value_or(std::vector<std::string>())));
        areas = std::move(resolved);
    }
    // A request that changes only the avatar skips this statement and so leaves the account's
    // last_time as it was.
    if (body.real_name || body.nickname || body.phone || body.email || areas) {
        TRY_DO(tx.exec(kUpdateAccount, body.real_name, body.nickname, body.phone, body.email, identity.user_id,
                       identity.org_num, areas));
    }
    if (body.avatar) {
        if (!body.avatar->empty()) {
            TRY_DO(tx.exec(kUpsertAvatar, identity.user_id, identity.org_num, *body.avatar));
        } else {
            TRY_DO(tx.exec(kDeleteAvatar, identity.user_id, identity.org_num));
        }
    }
    TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, "account.profile", identity.user_id));
    TRY_DO(tx.commit());

    // The loader reads through the pool, not through tx, so it has to follow the commit to see the
    // new values. An error here no longer undoes the edit.
    TRY(auto card, load_session_profile(pool, identity));
    return json_response(card);
}

}  // namespace tessaro::auth
