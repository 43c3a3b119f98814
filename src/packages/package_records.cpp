/*
 * Reads one package through a joined query and takes the row lock that guards an edit. The caller
 * gets the FROM clause from package_sources and passes it to load_package, which adds the columns
 * and the filter by organisation and id. Both readers run on the caller's executor, so they see
 * that transaction's own writes, and both answer kNoPackage when no row matches.
 */
#include "packages/package_records.hpp"

#include "assets/asset_store.hpp"
#include "records/package_rows.hpp"

namespace tessaro::packages {

namespace {

// These five columns follow kPackageListColumns, and load_package reads them by position. A digest
// in the package's own file row is preferred to the archived one.
constexpr std::string_view kViewTail =
    ",\n       f.content IS NOT NULL AS native, arc.path AS archive_path, coalesce(f.sha256, arc.sha256) AS sha256,\n"
    "       f.background, cover.\"recordStart\" AS legacy_background\n";

// PostgreSQL gives a row a new xmin when another transaction updates it, so its text serves as the
// revision.
constexpr std::string_view kLockRow = R"sql(
SELECT coalesce(install_type, 0), xmin::text FROM ruvodev_dingding.think_apk_renew
 WHERE org_num = $1 AND id = $2
   FOR UPDATE)sql";

}  // namespace

Result<std::string> package_sources(const db::DbPool& pool) {
    TRY(bool store, assets::asset_store_exists(pool));
    return records::package_from_clause(store);
}

Result<PackageView> load_package(db::Executor& tx, std::int32_t org_num, std::int32_t id, std::string_view sources) {
    // The statement differs only by the archive join, which is fixed for the life of the process.
    std::string sql = "SELECT " + std::string(records::kPackageListColumns) + std::string(kViewTail) +
                      std::string(sources) + " WHERE p.org_num = $1 AND p.id = $2";
    using OptText = std::optional<std::string>;
    using OptInt = std::optional<std::int32_t>;
    using OptBig = std::optional<std::int64_t>;
    // The types follow the column order: twelve for kPackageListColumns, then five for kViewTail.
    // A column added to either needs its type and its binding at the same place.
    TRY(auto row, (tx.query_opt<std::int32_t, OptInt, OptText, OptText, OptText, OptBig, OptInt, std::string, OptText,
                                OptBig, bool, OptInt, bool, OptText, OptText, OptText, OptText>(sql, org_num, id)));
    if (!row) return std::unexpected(kNoPackage);
    auto& [pid, type, type_name, version, describe, created, present, revision, file_name, size, has_background,
           legacy_id, native, archive_path, sha, background, legacy_background] = *row;
    PackageView v;
    v.id = pid;
    v.install_type = type.value_or(0);
    v.type_name = type_name.value_or("");
    v.version_code = version.value_or("");
    v.describe = describe.value_or("");
    v.create_time = created;
    v.present_code = present.value_or(0);
    v.revision = std::move(revision);
    v.file_name = std::move(file_name);
    v.size_bytes = size;
    v.has_background = has_background;
    v.legacy_background_id = legacy_id;
    v.native = native;
    v.archive_path = std::move(archive_path);
    v.sha256 = std::move(sha);
    v.background = std::move(background);
    v.legacy_background = std::move(legacy_background);
    return v;
}

Result<std::int32_t> lock_package_row(db::Executor& tx, std::int32_t org_num, std::int32_t id, std::string_view revision) {
    TRY(auto row, (tx.query_opt<std::int32_t, std::string>(kLockRow, org_num, id)));
    if (!row) return std::unexpected(kNoPackage);
    auto& [install_type, current] = *row;
    // The comparison comes after the lock is granted, so a writer that waited sees the revision
    // left by the one before it.
    if (current != revision) return std::unexpected(kStaleRevision);
    return install_type;
}

}  // namespace tessaro::packages
