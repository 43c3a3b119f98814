/*
 * Lists device types and deletes, publishes or withdraws packages for the caller's organisation.
 * Each handler checks the permission first and uses the organisation number it yields in its
 * queries. Both writers then follow one order: advisory lock, package row with the client's
 * revision, change, audit entry, commit. A failing step returns before the commit.
 */
#include "packages/package_catalogue.hpp"

#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "packages/package_records.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::packages {

namespace {

constexpr ApiError kNoFile{404, "安装包文件缺失，请补传文件"};

struct Revision {
    std::string revision;
    TESSARO_FIELDS(Revision, revision)
};

struct Publication {
    bool active = false;
    std::string revision;
    TESSARO_FIELDS(Publication, active, revision)
};

// Offers the organisation's own types together with those marked as default.
constexpr std::string_view kDeviceTypes = R"sql(
SELECT id, coalesce(type_name, '') FROM ruvodev_dingding.think_device_types
 WHERE org_num = $1 OR default_code = 1
 ORDER BY id, type_name)sql";

constexpr std::string_view kDeletePackage = R"sql(
DELETE FROM ruvodev_dingding.think_apk_renew WHERE org_num = $1 AND id = $2)sql";

// The last condition leaves packages that are already withdrawn alone, so their update_time does
// not move.
constexpr std::string_view kWithdrawOthers = R"sql(
UPDATE ruvodev_dingding.think_apk_renew
   SET present_code = 0, update_time = extract(epoch FROM now())::int
 WHERE org_num = $1 AND install_type = $2 AND id <> $3 AND present_code <> 0)sql";

constexpr std::string_view kSetPublished = R"sql(
UPDATE ruvodev_dingding.think_apk_renew
   SET present_code = $3, update_time = extract(epoch FROM now())::int
 WHERE org_num = $1 AND id = $2)sql";

}  // namespace

Result<http::Response> list_package_device_types(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_package_admin_permission(req, pool));
    TRY(auto rows, (pool.query<std::int32_t, std::string>(kDeviceTypes, who.org_num)));
    Json types = Json::array();
    for (auto& [id, name] : rows) types.push_back(Json{{"id", id}, {"name", std::move(name)}});
    return json_response(types);
}

Result<http::Response> delete_package(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_package_admin_permission(req, pool));
    TRY(auto id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto body, http::read_json<Revision>(req));
    TRY(auto tx, pool.begin());
    // Taken before the row in both writers, so that two of them wait for each other here instead
    // of locking rows in opposite orders.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::packages(who.org_num)));
    TRY_DO(lock_package_row(tx, who.org_num, id, body.revision));
    // The stored file goes with the row; documents and archived files of the older system stay.
    TRY_DO(tx.exec(kDeletePackage, who.org_num, id));
    // Written in the same transaction, so a deletion and its audit entry are stored together or
    // not at all.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "packages.delete", id));
    TRY_DO(tx.commit());
    return http::empty_response(204);
}

Result<http::Response> set_package_publication(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_package_admin_permission(req, pool));
    TRY(auto id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto body, http::read_json<Publication>(req));
    // Read through the pool before the transaction begins, so the request does not need a second
    // connection while it holds one.
    TRY(auto sources, package_sources(pool));
    TRY(auto tx, pool.begin());
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::packages(who.org_num)));
    TRY(auto install_type, lock_package_row(tx, who.org_num, id, body.revision));
    TRY(auto view, load_package(tx, who.org_num, id, sources));
    if (body.active) {
        // Only publishing needs the file; a package without one can still be withdrawn.
        if (!view.size_bytes) return std::unexpected(kNoFile);
        // Both updates commit together, so other readers do not see two published packages of this
        // type. The type comes from the locked row, not from the client.
        TRY_DO(tx.exec(kWithdrawOthers, who.org_num, install_type, id));
    }
    TRY_DO(tx.exec(kSetPublished, who.org_num, id, body.active ? 1 : 0));
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, body.active ? "packages.publish" : "packages.withdraw", id));
    TRY_DO(tx.commit());
    return json_response(Json{{"active", body.active}});
}

}  // namespace tessaro::packages
