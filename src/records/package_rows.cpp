/*
 * Builds the text of the package listing query in two parts: a column list and a FROM clause whose
 * aliases that list relies on. Callers put the columns first and append their own WHERE, so an
 * alias renamed here has to change in both.
 */
#include "records/package_rows.hpp"

namespace tessaro::records {

namespace {

// The inner join drops a package whose install_type has no device type row. The other joins keep
// the package, and a document counts only when it belongs to the same organisation and is not
// deleted.
constexpr std::string_view kPackageSources =
    "FROM ruvodev_dingding.think_apk_renew p\n"
    "  JOIN ruvodev_dingding.think_device_types t ON t.id = p.install_type\n"
    "  LEFT JOIN ruvodev_native.apk_files f ON f.package_id = p.id\n"
    "  LEFT JOIN ruvodev_dingding.think_document doc\n"
    "         ON doc.id = p.file_id AND doc.org_num = p.org_num AND coalesce(doc.is_del, 0) = 0\n"
    "  LEFT JOIN ruvodev_dingding.think_document cover\n"
    "         ON cover.id = p.image_id AND cover.org_num = p.org_num AND coalesce(cover.is_del, 0) = 0\n";

// The package's own archive path first, then the two upload folders of the file document's address.
constexpr std::string_view kArchiveJoin =
    "  LEFT JOIN LATERAL (\n"
    "        SELECT a.path, a.size_bytes, a.sha256\n"
    "          FROM q47_assets.files a\n"
    "         WHERE a.path IN (f.archive_path,\n"
    "                          'react-archive-uploads/' || substring(doc.\"recordStart\" FROM 'archive/uploads/(mediaFile/[^?#]+)'),\n"
    "                          'public-archive-uploads/' || substring(doc.\"recordStart\" FROM 'archive/uploads/(mediaFile/[^?#]+)'))\n"
    "           AND lower(a.path) LIKE '%.apk' AND a.size_bytes > 0\n"
    "         ORDER BY (a.path = f.archive_path) DESC NULLS LAST, a.path DESC\n"
    "         LIMIT 1) arc ON true\n";

// Supplies the same three columns as typed nulls, so the column list works unchanged without the
// store.
constexpr std::string_view kNoArchiveJoin =
    "  LEFT JOIN LATERAL (SELECT NULL::text AS path, NULL::bigint AS size_bytes, NULL::text AS sha256) arc ON true\n";

}  // namespace

// A stored background decides alone, even when empty: '' gives has_background false and no legacy
// id. Only a null one falls back to the cover document. A file name is made up last, so type "A"
// with version " 2.1 " gives "A-2.1.apk", and only if an archive was found.
const std::string_view kPackageListColumns =
    "p.id, p.install_type, t.type_name, btrim(p.version_code) AS version_code, p.describe, p.create_time,\n"
    "       p.present_code, p.xmin::text AS revision,\n"
    "       coalesce(f.file_name, nullif(doc.\"sourceName\", ''),\n"
    "                CASE WHEN arc.path IS NOT NULL THEN t.type_name || '-' || btrim(p.version_code) || '.apk' END)\n"
    "           AS file_name,\n"
    "       coalesce(octet_length(f.content)::bigint, arc.size_bytes) AS size_bytes,\n"
    "       CASE WHEN f.background IS NOT NULL THEN f.background <> ''\n"
    "            ELSE coalesce(btrim(cover.\"recordStart\") <> '', false) END AS has_background,\n"
    "       CASE WHEN f.background IS NULL AND p.image_id > 0 THEN p.image_id END AS legacy_background_id";

// The archive join reads f and doc, so it must follow the sources that define them.
std::string package_from_clause(bool asset_store_exists) {
    return std::string(kPackageSources) + std::string(asset_store_exists ? kArchiveJoin : kNoArchiveJoin);
}

}  // namespace tessaro::records
