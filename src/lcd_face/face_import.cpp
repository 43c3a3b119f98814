/*
 * Imports a ZIP of employee photos and answers counts with a row per photo. The form gives the
 * archive and optional quality hints; the organisation's accounts are indexed, and each photo is
 * matched by file name, read, validated and stored. A problem with one photo becomes a failure row
 * and the loop goes on. Form, archive and database errors end the import, and since all photos
 * share one transaction, nothing is then stored. The audit entry is written in that transaction
 * too.
 */
#include "lcd_face/face_import.hpp"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "lcd_face/face_archive.hpp"
#include "lcd_face/face_match.hpp"
#include "lcd_face/face_photo.hpp"
#include "lcd_face/face_store.hpp"
#include "lcd_face/import_hints.hpp"
#include "records/audit_writer.hpp"
#include "users/account_guards.hpp"

namespace tessaro::lcd_face {

namespace {

// These refusals end the whole import; the texts further down are only reasons in the row of one
// photo.
constexpr ApiError kBrokenForm{400, "上传表单解析失败"};
constexpr ApiError kUnreadableArchive{400, "读取 ZIP 文件失败"};
constexpr ApiError kArchiveTooLarge{413, "批量导入 ZIP 不可超过 64 MB"};
constexpr ApiError kNoArchive{400, "请上传包含员工照片的 ZIP 压缩包"};
constexpr ApiError kNotAZip{400, "无法解析 ZIP 压缩包，请确认文件未损坏"};
constexpr ApiError kTooManyEntries{400, "单个 ZIP 最多包含 2000 个文件"};
constexpr ApiError kUnpackedTooLarge{413, "解压后总体积超过 128 MB 上限"};

constexpr std::string_view kPhotoTooLarge = "单张照片超过 2 MB";
constexpr std::string_view kUnreadablePhoto = "读取压缩文件失败";
constexpr std::string_view kUnmatched = "未匹配到对应员工（请用账号、工号或唯一姓名命名）";
constexpr std::string_view kAmbiguous = "存在重名员工，请改用「账号_姓名.jpg」命名";

constexpr std::string_view kSelectAccounts = R"sql(
SELECT id, coalesce(username, ''), coalesce(real_name, ''), coalesce(user_num, ''), coalesce(card, ''),
       coalesce(oid, '')
  FROM vorn_common.think_admin
 WHERE org_num = $1 AND is_delete = 0)sql";

// The archive is a view, not a copy, so the form's data must stay in place until the import is
// done.
struct ImportForm {
    std::optional<std::string_view> archive;
    ImportQualityHints hints;
};

Result<ImportForm> read_import_form(http::MultipartForm& form) {
    ImportForm out;
    for (;;) {
        auto part = form.next();
        // A malformed form and a failed read get different messages; both end the import.
        if (!part) return std::unexpected(part.error() == http::FormError::Malformed ? kBrokenForm : kUnreadableArchive);
        if (!*part) return out;
        const auto& p = **part;
        if (p.name == "quality_manifest") {
            // A manifest that is not valid text, or not a manifest, is dropped.
            if (!text::is_valid_utf8(p.data)) continue;
            // Several manifests add up; for a key that occurs twice, the later one counts.
            if (auto hints = parse_quality_manifest(p.data))
                for (auto& [k, v] : *hints) out.hints[k] = std::move(v);
            continue;
        }
        // A field of another name is the archive only while none has come.
        if (p.name != "file" && out.archive) continue;
        // A "file" field replaces whatever was taken before, while any other field counts only as
        // the first: "zip" then "file" gives "file", and so does the reverse order. Fields passed
        // over are not measured against the limit.
        if (p.data.size() > kMaxFaceArchiveBytes) return std::unexpected(kArchiveTooLarge);
        out.archive = p.data;
    }
}

// The user id is given only once the name was matched, so its absence tells that no account was
// found.
Json failure_row(const FaceArchiveEntry& e, std::string_view status, std::string_view reason,
                 std::optional<std::int32_t> user_id = std::nullopt) {
    Json row{{"file", e.bare_name}, {"status", status}, {"reason", reason}};
    if (user_id) row["user_id"] = *user_id;
    return row;
}

}  // namespace

Result<Json> import_face_zip(http::MultipartForm& form, const auth::ResolvedIdentity& who, const db::DbPool& pool) {
    // Checked before the form's fields are read or a transaction is opened.
    TRY_DO(users::require_user_management_rule(who));
    TRY(auto input, read_import_form(form));
    if (!input.archive) return std::unexpected(kNoArchive);
    auto archive = FaceArchive::open(*input.archive);
    if (!archive)
        return std::unexpected(archive.error() == zip::OpenError::TooManyEntries ? kTooManyEntries : kNotAZip);

    TRY(auto tx, pool.begin());
    std::vector<FaceAccount> accounts;
    {
        TRY(auto rows, (tx.query<std::int32_t, std::string, std::string, std::string, std::string, std::string>(
                           kSelectAccounts, who.org_num)));
        accounts.reserve(rows.size());
        for (auto& [id, username, real_name, user_num, card, oid] : rows)
            accounts.push_back({id, std::move(username), std::move(real_name), std::move(user_num), std::move(card),
                                std::move(oid)});
    }
    const FaceMatchIndex index(accounts);
    // The list is emptied here, so the index must not depend on it during the loop.
    accounts = {};

    // Each photo raises imported, unchanged or failed and adds one row to the details; skipped
    // files are counted without a row.
    std::uint64_t imported = 0, unchanged = 0, failed = 0, skipped = 0, unpacked = 0;
    Json details = Json::array();
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
        FaceArchiveEntry e = archive->entry(i);
        using Kind = FaceArchiveEntry::Kind;
        if (e.kind == Kind::PassedOver) continue;
        if (e.kind == Kind::NotPhoto) {
            ++skipped;
            continue;
        }
        if (e.kind == Kind::TooLarge) {
            ++failed;
            details.push_back(failure_row(e, "invalid_image", kPhotoTooLarge));
            continue;
        }
        // Declared sizes are added before anything is read, so a crafted archive ends here early.
        unpacked = e.declared_size > std::numeric_limits<std::uint64_t>::max() - unpacked
                       ? std::numeric_limits<std::uint64_t>::max()
                       : unpacked + e.declared_size;
        // The sum stops at the largest 64-bit value instead of wrapping round to a small one that
        // would pass. Photos that match nobody count too, while entries classed TooLarge do not.
        // Returning here also gives up the photos stored earlier in the loop.
        if (unpacked > kMaxFaceArchiveUnpackedBytes) return std::unexpected(kUnpackedTooLarge);

        auto match = match_face_file_name(e.stem, index);
        if (auto* miss = std::get_if<MatchFailure>(&match)) {
            ++failed;
            bool ambiguous = *miss == MatchFailure::AmbiguousName;
            details.push_back(failure_row(e, ambiguous ? "ambiguous_name" : "unmatched", ambiguous ? kAmbiguous : kUnmatched));
            continue;
        }
        std::int32_t user_id = std::get<std::int32_t>(match);
        auto bytes = archive->read_photo(i);
        if (!bytes) {
            ++failed;
            details.push_back(failure_row(e, "invalid_image", kUnreadablePhoto, user_id));
            continue;
        }
        auto photo = validate_face_photo(std::move(*bytes));
        if (!photo) {
            ++failed;
            // The validator's own message becomes the reason; std::get needs the refusal to hold
            // an ApiError and throws otherwise.
            details.push_back(failure_row(e, "invalid_image", std::get<ApiError>(photo.error().value).message, user_id));
            continue;
        }

        // Stays "unverified" without a hint or when the hint's status is unknown; in the latter
        // case its score and reason are still stored.
        std::string quality = "unverified";
        std::optional<float> score;
        std::string reason;
        if (const auto* hint = find_quality_hint(input.hints, e.bare_name, e.name)) {
            if (is_known_face_status(hint->quality_status)) quality = hint->quality_status;
            score = hint->quality_score;
            reason = hint->error_reason.value_or("");
        }
        // A database error returns at once and leaves the transaction uncommitted. Two files for
        // one account are both stored, in archive order.
        TRY(bool stored, store_face_profile(tx, who.org_num, user_id, "batch_import", "", *photo, quality, score, reason));
        ++(stored ? imported : unchanged);
        details.push_back(Json{{"file", e.bare_name},
                               {"user_id", user_id},
                               {"name", index.display_name(user_id)},
                               {"status", stored ? "imported" : "unchanged"},
                               {"quality_status", quality}});
    }

    // Written before the commit, so the photos and their audit entry appear together or not at
    // all, even when the count is 0.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "users.face_import", static_cast<std::int64_t>(imported)));
    TRY_DO(tx.commit());
    return Json{{"imported", imported}, {"unchanged", unchanged}, {"failed", failed}, {"skipped", skipped},
                {"details", std::move(details)}};
}

// The session is resolved before the upload is opened, so a request without one is refused first.
Result<http::Response> import_face_zip_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto form, http::MultipartForm::open(req));
    TRY(auto answer, import_face_zip(form, who, pool));
    return json_response(answer);
}

}  // namespace tessaro::lcd_face
