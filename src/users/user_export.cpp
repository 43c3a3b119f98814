/*
 * Builds the user workbook and answers with it as a download. The request's mode chooses between
 * one sample row and accounts read from the database, which export_row turns into cells and an
 * optional picture. Both kinds of row go through the same writer, run as a blocking task. An audit
 * row is written for rosters only, before the workbook is built.
 */
#include "users/user_export.hpp"

#include <optional>
#include <string>

#include "core/auth/permissions.hpp"
#include "core/blocking.hpp"
#include "core/http/readers.hpp"
#include "core/pictures/data_url.hpp"
#include "core/text.hpp"
#include "core/xlsx/ooxml_names.hpp"
#include "records/audit_writer.hpp"
#include "users/account_guards.hpp"
#include "users/user_workbook.hpp"

namespace tessaro::users {

namespace {

struct UserExportQuery {
    // Two words have an effect, template and ids, in upper or lower case; other values are treated
    // as if the mode were absent.
    std::optional<std::string> mode;
    std::optional<bool> include_photos;
    std::optional<std::string> ids;
    TESSARO_FIELDS(UserExportQuery, mode, include_photos, ids)
};

constexpr ApiError kTaskInterrupted{500, "Excel 生成任务中断"};
constexpr ApiError kWriterFailed{500, "无法生成带图片 Excel 文件"};

// The face photo when the profile is live and holds one, else the avatar; texts as stored, trimmed of
// spaces only to tell an empty one.
constexpr std::string_view kSelectRoster = R"SQL(
SELECT a.id, coalesce(a.username, ''), coalesce(a.real_name, ''), coalesce(a.user_num, ''),
       coalesce(a.card, ''), coalesce(a.phone, ''), coalesce(a.email, ''), coalesce(d.name, ''),
       coalesce(g.title, ''), coalesce(a."englishName", ''),
       CASE WHEN f.deleted_at IS NULL AND btrim(coalesce(f.face_photo_data, '')) <> '' THEN f.face_photo_data
            ELSE coalesce(btrim(av.avatar_data), '') END
  FROM vorn_common.think_admin a
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
  LEFT JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num
  LEFT JOIN ruvodev_native.user_face_profiles f ON f.org_num = a.org_num AND f.user_id = a.id
  LEFT JOIN ruvodev_native.user_avatars av ON av.org_num = a.org_num AND av.user_id = a.id
 WHERE a.org_num = $1 AND a.is_delete = 0 AND (NOT $2::boolean OR a.id = ANY($3::int[]))
 ORDER BY a.department_id ASC, a.id ASC
 LIMIT $4
)SQL";

using RosterRow = std::tuple<std::int32_t, std::string, std::string, std::string, std::string, std::string, std::string,
                             std::string, std::string, std::string, std::string>;

struct DownloadName {
    std::string_view ascii;
    std::string_view encoded;  // the UTF-8 name, percent-encoded
};

constexpr DownloadName kTemplateName{"users-template-with-photos.xlsx",
                                     "%E7%94%A8%E6%88%B7%E5%AF%BC%E5%85%A5%E6%A8%A1%E6%9D%BF-%E5%90%AB%E7%85%A7%E7%89%87.xlsx"};
constexpr DownloadName kRosterWithPhotosName{
    "users-with-photos.xlsx",
    "%E5%91%98%E5%B7%A5%E8%8A%B1%E5%90%8D%E5%86%8C-%E5%90%AB%E4%BA%BA%E8%84%B8%E7%85%A7%E7%89%87.xlsx"};
constexpr DownloadName kRosterName{"users-roster.xlsx", "%E5%91%98%E5%B7%A5%E8%8A%B1%E5%90%8D%E5%86%8C.xlsx"};

// The word must be given in lower case, because only the request's text is folded: IDS in the
// request matches ids. An absent mode matches nothing.
bool is_word(std::optional<std::string> const& mode, std::string_view word) {
    return mode && text::to_lower_ascii(text::trim(*mode)) == word;
}

// Takes the row by value so that its texts can be moved out rather than copied. The eleventh cell
// stays empty; a photo is handed on as a picture, not as cell text.
users_xlsx::UserExportRow export_row(RosterRow row, bool with_photo) {
    // The names bind by position and all columns but the first are strings, so two columns swapped
    // in the query would still compile. The order must agree between kSelectRoster, RosterRow and
    // this list.
    auto& [id, username, real_name, user_num, card, phone, email, department, role, english_name, photo] = row;
    users_xlsx::UserExportRow out{{std::to_string(id), std::move(username), std::move(real_name), std::move(user_num),
                                   std::move(card), std::move(phone), std::move(email), std::move(department),
                                   std::move(role), std::move(english_name), ""},
                                  std::nullopt};
    if (with_photo) {
        // Only JPEG and PNG can be drawn; WebP and undecodable photos leave the row without a picture.
        auto picture = image_data_url(photo);
        if (picture && picture->kind != PictureKind::Webp)
            out.picture = users_xlsx::UserPicture{picture->kind, std::move(picture->bytes)};
    }
    return out;
}

}  // namespace

Result<http::Response> export_users_xlsx(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto query, http::read_query<UserExportQuery>(req));
    if (!who.has_rule(auth::kRuleUserManagement)) return std::unexpected(auth::kNoPermission);

    bool template_mode = is_word(query.mode, "template");
    // Photos are included unless the request says otherwise; template mode ignores the choice.
    bool with_photos = query.include_photos.value_or(true);
    std::vector<users_xlsx::UserExportRow> rows;
    if (template_mode) {
        rows.push_back(users_xlsx::template_sample_row());
    } else {
        std::vector<std::int32_t> ids = auth::parse_id_list(query.ids.value_or(""));
        // The mode word filters even when no id came: mode ids with an empty list selects no
        // account instead of the whole roster. Ids sent without that mode filter too.
        bool filtered = is_word(query.mode, "ids") || !ids.empty();
        TRY(auto roster, pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::string,
                                    std::string, std::string, std::string, std::string, std::string>(
                             kSelectRoster, who.org_num, filtered, ids, kMaxExportedUsers));
        rows.reserve(roster.size());
        for (auto& row : roster) rows.push_back(export_row(std::move(row), with_photos));
        // The number stored with this event is the count of exported rows, not an account id.
        records::write_audit(pool, who.org_num, who.user_id, with_photos ? "users.export_xlsx_photos" : "users.export_xlsx",
                             static_cast<std::int64_t>(rows.size()));
    }

    std::expected<std::string, std::string> workbook;
    try {
        // The rows move into the task, which is mutable so that it can pass them on to the writer
        // without a copy.
        workbook = run_blocking([rows = std::move(rows), template_mode]() mutable {
            return users_xlsx::write_user_template_xlsx(std::move(rows), template_mode);
        });
    } catch (...) {
        return std::unexpected(kTaskInterrupted);
    }
    // An exception from the task and an error returned by the writer get different answers; the
    // writer's own error text is not passed on.
    if (!workbook) return std::unexpected(kWriterFailed);

    const DownloadName& name = template_mode ? kTemplateName : with_photos ? kRosterWithPhotosName : kRosterName;
    http::Response res;
    res.headers.set("content-type", std::string(xlsx::kXlsxMediaType));
    // Clients that understand filename* take the UTF-8 name, others fall back to the ASCII one.
    // Both are inserted as they are, so a new name must contain no quotes and have its UTF-8 form
    // percent-encoded beforehand.
    res.headers.set("content-disposition", "attachment; filename=\"" + std::string(name.ascii) +
                                               "\"; filename*=UTF-8''" + std::string(name.encoded));
    res.body = std::move(*workbook);
    return res;
}

}  // namespace tessaro::users
