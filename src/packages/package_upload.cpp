/*
 * Turns a multipart form into a stored terminal package, for both creation and edit. The routes
 * resolve the session and open the form; save_package then checks permission, reads the parts,
 * inspects the file and settles type, version and description before it opens a transaction.
 * Inside that, the organisation lock comes first, then the row lock on an edit, the version check,
 * the package row, the file or background, the audit row and the commit. The file's bytes travel
 * as a view, so their holder must live until write_file has run.
 */
#include "packages/package_upload.hpp"

#include <chrono>

#include "core/auth/permissions.hpp"
#include "core/blocking.hpp"
#include "core/db/locks.hpp"
#include "core/encoding.hpp"
#include "core/http/json_decode.hpp"
#include "core/http/readers.hpp"
#include "core/pictures/data_url.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "packages/package_records.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::packages {

namespace {

constexpr ApiError kUploadBroken{400, "安装包上传中断"};
constexpr ApiError kInspectionFailed{500, "无法读取安装包"};
constexpr ApiError kBadBackground{400, "背景图须为 1 MiB 以内的 PNG 或 JPEG，最长边不超过 4096 像素"};
constexpr ApiError kNoInstallType{400, "请选择设备类型并上传安装包"};
constexpr ApiError kVersionMismatch{400, "安装包内嵌版本号与填写的版本号不一致，请核对后重新上传"};
constexpr ApiError kBadTexts{400, "请输入版本号和说明，分别不超过 20 和 255 字"};
constexpr ApiError kTypeFixed{400, "设备类型随上传的安装包确定"};
constexpr ApiError kFileExists{409, "该版本已有 APK，请上传新版本"};
constexpr ApiError kNeedTypeAndFile{400, "请选择设备类型并上传 APK"};
constexpr ApiError kVersionTaken{409, "该设备类型已存在此版本"};

// Room for a background of the full 1 MiB, which takes about 1.4 MB as base64 text inside the
// JSON.
constexpr std::size_t kMaxMetadataBytes = 2 * 1024 * 1024;
constexpr std::size_t kMaxBackgroundBytes = 1024 * 1024;
constexpr std::uint32_t kMaxBackgroundSide = 4096;
constexpr std::size_t kMaxDescriptionChars = 255;
// The file goes to the database in pieces of this size, so that no statement carries all of it.
constexpr std::size_t kUploadChunkBytes = 1024 * 1024;

// Every member is optional, so that a missing value can be told from an empty one: no background
// keeps the stored one, an empty background replaces it.
struct Form {
    std::optional<std::int32_t> install_type;
    std::optional<std::string> version_code;
    std::optional<std::string> description;
    std::optional<std::string> revision;
    std::optional<std::string> background;
    TESSARO_FIELDS(Form, install_type, version_code, description, revision, background)
};

// A set file_name is the sign that a file part arrived; an empty view alone would not tell a
// missing file from an empty one.
struct UploadParts {
    std::optional<Form> metadata;
    std::optional<std::string> file_name;
    std::string_view file;
};

// A type may be used when it belongs to the organisation or is marked with default_code 1.
constexpr std::string_view kTypeAvailable = R"sql(
SELECT EXISTS (SELECT 1 FROM ruvodev_dingding.think_device_types
                WHERE id = $2 AND (org_num = $1 OR default_code = 1)))sql";

// An edit passes its own id as $4, so a package may keep its version; a creation passes null and
// is compared with every row of that type.
constexpr std::string_view kVersionInUse = R"sql(
SELECT EXISTS (SELECT 1 FROM ruvodev_dingding.think_apk_renew
                WHERE org_num = $1 AND install_type = $2 AND btrim(version_code) = $3
                  AND ($4::int IS NULL OR id <> $4)))sql";

// The install type is left out on purpose of this statement: save_package refuses an edit that
// would change it.
constexpr std::string_view kUpdatePackage = R"sql(
UPDATE ruvodev_dingding.think_apk_renew SET version_code = $3, describe = $4, update_time = $5
 WHERE org_num = $1 AND id = $2)sql";

constexpr std::string_view kInsertPackage = R"sql(
INSERT INTO ruvodev_dingding.think_apk_renew
       (version_code, describe, org_num, uid, install_type, create_time, update_time, present_code)
VALUES ($1, $2, $3, $4, $5, $6, $6, 0)
RETURNING id)sql";

// The pieces of the file wait in a table of the transaction's own, which its commit drops; they are
// kept as they come, without trying to compress what is compressed already.
constexpr std::string_view kCreateChunks =
    "CREATE TEMP TABLE package_upload_chunks (n integer PRIMARY KEY, data bytea NOT NULL) ON COMMIT DROP;\n"
    "ALTER TABLE package_upload_chunks ALTER COLUMN data SET STORAGE EXTERNAL";
// The bytes travel as base64 text and are decoded by the database, so a piece of 1 MiB is about
// 1.4 MB on the way.
constexpr std::string_view kInsertChunk = "INSERT INTO package_upload_chunks (n, data) VALUES ($1, decode($2, 'base64'))";

// A value given as null keeps the stored one; an empty background replaces it.
constexpr std::string_view kWriteFileRow = R"sql(
INSERT INTO ruvodev_native.apk_files (package_id, file_name, content, sha256, background)
SELECT $1, $2, coalesce((SELECT string_agg(data, ''::bytea ORDER BY n) FROM package_upload_chunks), ''::bytea), $3, $4
ON CONFLICT (package_id) DO UPDATE
   SET file_name = EXCLUDED.file_name, content = EXCLUDED.content, sha256 = EXCLUDED.sha256,
       background = coalesce(EXCLUDED.background, ruvodev_native.apk_files.background))sql";

// Touches the background alone, so a file already stored in the same row stays as it is.
constexpr std::string_view kWriteBackground = R"sql(
INSERT INTO ruvodev_native.apk_files (package_id, background) VALUES ($1, $2)
ON CONFLICT (package_id) DO UPDATE SET background = EXCLUDED.background)sql";

// Reads parts until the form ends, in whatever order they come. A repeated part, an unknown name
// or an apk part without a file name is refused. Both parts may be missing here; save_package
// decides which of them it needs.
Result<UploadParts> read_parts(http::MultipartForm& form) {
    UploadParts parts;
    bool seen_file = false;
    for (;;) {
        auto part = form.next();
        if (!part) return std::unexpected(part.error() == http::FormError::Incomplete ? kUploadBroken : kCheckInput);
        if (!*part) return parts;
        const auto& p = **part;
        if (p.name == "apk") {
            if (seen_file || !p.filename) return std::unexpected(kCheckInput);
            seen_file = true;
            parts.file_name = std::string(*p.filename);
            parts.file = p.data;
        } else if (p.name == "metadata") {
            // Size and encoding are tested before the parser sees the text.
            if (parts.metadata || p.data.size() > kMaxMetadataBytes || !text::is_valid_utf8(p.data))
                return std::unexpected(kCheckInput);
            auto doc = http::parse_json_body_text(p.data);
            Form metadata;
            json_decode::DecodeError err;
            if (!doc || !json_decode::decode(*doc, metadata, err)) return std::unexpected(kCheckInput);
            parts.metadata = std::move(metadata);
        } else {
            return std::unexpected(kCheckInput);  // no name, or another one
        }
    }
}

Result<void> check_background(const std::optional<std::string>& background) {
    // Absent and empty both pass, since neither holds an image to measure.
    if (!background || background->empty()) return {};
    auto size = check_image_data_url(*background, kMaxBackgroundBytes);
    if (!size || size->width > kMaxBackgroundSide || size->height > kMaxBackgroundSide)
        return std::unexpected(kBadBackground);
    return {};
}

// The version found in the file wins over the typed one, which must agree with it after
// normalisation. With "1.4.2" in the file, a typed "v1.4.2" is accepted and stored as "1.4.2",
// while "1.4.3" is refused. Without a detected version the typed text is kept as trimmed, not
// normalised, and may be empty; check_texts refuses that later.
Result<std::string> choose_version(const Form& form, const std::optional<InspectedPackage>& file) {
    std::string typed = text::trimmed(form.version_code.value_or(""));
    std::optional<std::string> detected;
    if (file && file->detected.version) {
        std::string v = text::trimmed(*file->detected.version);
        if (!v.empty()) detected = std::move(v);
    }
    if (!detected) return typed;
    if (typed.empty()) return *detected;
    if (normalize_package_version(typed) != *detected) return std::unexpected(kVersionMismatch);
    return *detected;
}

// Lengths are counted in characters, not bytes, so a description of 255 Chinese characters passes.
// Control characters are refused in the version but not in the description.
Result<void> check_texts(const std::string& version, const std::string& description) {
    std::size_t v = text::char_count(version), d = text::char_count(description);
    if (v == 0 || v > kMaxVersionChars || text::has_control_character(version) || d == 0 || d > kMaxDescriptionChars)
        return std::unexpected(kBadTexts);
    return {};
}

// Fills the temporary table, then joins its pieces into the file row. It can run once in a
// transaction, because the table is created without IF NOT EXISTS and lives until the commit.
Result<void> write_file(db::Tx& tx, std::int32_t package_id, const InspectedPackage& file,
                        const std::optional<std::string>& background) {
    TRY_DO(tx.exec_script(kCreateChunks));
    std::int32_t n = 0;
    // The number n gives the order in which the pieces are joined again. A file of 2.5 MiB gives
    // pieces 0, 1 and 2, the last of 0.5 MiB, because substr stops at the end.
    for (std::size_t at = 0; at < file.content.size(); at += kUploadChunkBytes, ++n) {
        TRY_DO(tx.exec(kInsertChunk, n, encoding::base64_encode(file.content.substr(at, kUploadChunkBytes))));
    }
    TRY_DO(tx.exec(kWriteFileRow, package_id, file.file_name, file.sha256, background));
    return {};
}

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<InspectedPackage> inspect_apk_upload(std::string_view file_name, std::string_view content) {
    TRY(auto detected, detect_package(file_name, content));
    return InspectedPackage{std::string(file_name), sha256_hex(content), std::move(detected), content};
}

Result<Json> save_package(const auth::ResolvedIdentity& who, http::MultipartForm& form, const db::DbPool& pool,
                          std::optional<std::int32_t> package_id) {
    if (who.scope != 2 || !who.has_rule(auth::kRulePackages)) return std::unexpected(auth::kNoPermission);
    TRY(auto parts, read_parts(form));
    if (!parts.metadata) return std::unexpected(kCheckInput);
    const Form& meta = *parts.metadata;

    std::optional<InspectedPackage> file;
    if (parts.file_name) {
        // Holds an error until the inspection has run, and an exception from the blocking pool
        // ends in the same answer.
        Result<InspectedPackage> inspected = std::unexpected(kInspectionFailed);
        try {
            inspected = run_blocking([&] { return inspect_apk_upload(*parts.file_name, parts.file); });
        } catch (...) {
            return std::unexpected(kInspectionFailed);
        }
        if (!inspected) return std::unexpected(std::move(inspected).error());
        file = std::move(*inspected);
    }
    TRY_DO(check_background(meta.background));

    std::int32_t install_type = 0;
    // A type below 1 counts as not given, so the kind found in the file decides. A given type is
    // not compared with that kind here.
    if (meta.install_type && *meta.install_type >= 1)
        install_type = *meta.install_type;
    else if (file)
        install_type = file->detected.install_type;
    else
        return std::unexpected(kNoInstallType);

    TRY(auto version, choose_version(meta, file));
    std::string description = text::trimmed(meta.description.value_or(""));
    // The suggested text stands in only when nothing but blanks was typed; without one the
    // description stays empty and check_texts refuses it.
    if (description.empty() && file) description = file->detected.suggested_description.value_or("");
    TRY_DO(check_texts(version, description));

    // Asked of the pool before the transaction begins, so this request does not hold a transaction
    // open while it waits for the answer.
    TRY(auto sources, package_sources(pool));
    TRY(auto tx, pool.begin());
    // Held through the version check and the write. Without it, two uploads of the same version
    // could both find it free and both insert it.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::packages(who.org_num)));
    if (package_id) {
        if (!meta.revision) return std::unexpected(kCheckInput);
        TRY(auto stored_type, lock_package_row(tx, who.org_num, *package_id, *meta.revision));
        // The type was settled from the form or the file, so an edit without a file must send the
        // stored type again.
        if (stored_type != install_type) return std::unexpected(kTypeFixed);
        if (file) {
            // A version's file is written once; a new file needs a new version.
            TRY(auto view, load_package(tx, who.org_num, *package_id, sources));
            // A size is present for a file in either place, the package's own row or the archive,
            // so an archived file blocks a new one too.
            if (view.size_bytes) return std::unexpected(kFileExists);
        }
    } else {
        TRY(bool available, tx.query_one<bool>(kTypeAvailable, who.org_num, install_type));
        if (!available || !file) return std::unexpected(kNeedTypeAndFile);
    }
    // Runs after the type is known to be acceptable and before either write; package_id is empty
    // for a creation and reaches the query as null.
    TRY(bool taken, tx.query_one<bool>(kVersionInUse, who.org_num, install_type, version, package_id));
    if (taken) return std::unexpected(kVersionTaken);

    std::int32_t id = 0;
    if (package_id) {
        id = *package_id;
        TRY_DO(tx.exec(kUpdatePackage, who.org_num, id, version, description, unix_seconds()));
    } else {
        TRY(id, tx.query_one<std::int32_t>(kInsertPackage, version, description, who.org_num, who.user_id, install_type,
                                            unix_seconds()));
    }
    if (file) {
        // The background goes along with the file in one statement; if it is absent, the upsert
        // keeps the stored one.
        TRY_DO(write_file(tx, id, *file, meta.background));
    } else if (meta.background) {
        TRY_DO(tx.exec(kWriteBackground, id, *meta.background));
    }
    // Written in the same transaction, so an audit row exists exactly when the change it records
    // is committed.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, package_id ? "packages.edit" : "packages.upload", id));
    TRY_DO(tx.commit());

    return Json{{"id", id},
                {"install_type", install_type},
                {"version_code", version},
                {"detected", file ? detected_json(file->detected) : Json(nullptr)}};
}

Result<http::Response> create_package_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto form, http::MultipartForm::open(req));
    TRY(auto answer, save_package(who, form, pool, std::nullopt));
    return json_response(answer);
}

// The id from the path is what makes save_package edit; the creation route passes nullopt instead.
Result<http::Response> update_package_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto form, http::MultipartForm::open(req));
    TRY(auto answer, save_package(who, form, pool, id));
    return json_response(answer);
}

}  // namespace tessaro::packages
