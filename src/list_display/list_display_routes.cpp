/*
 * Shows and saves the page size with optimistic concurrency: the read hands out a version, and the
 * save must bring it back. The save's answer holds only the size, so after a change the client has
 * to read again before it can save once more.
 */
#include "list_display/list_display_routes.hpp"

#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "list_display/list_display.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::list_display {

namespace {

constexpr ApiError kStaleVersion{409, "列表显示配置已更新，请重新打开后保存"};

constexpr std::string_view kInsertSetting = R"sql(
INSERT INTO vorn_common.think_config (org_num, name, value, oid, last_time)
VALUES ($1, 'default_list_display', $2, $3, extract(epoch FROM now())::int))sql";

// The update also gives the row a new xmin and with it a new version, which makes the copies other
// clients hold stale.
constexpr std::string_view kUpdateSetting = R"sql(
UPDATE vorn_common.think_config SET value = $3, last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

struct SettingsUpdate {
    std::int32_t size = 0;
    std::optional<std::string> version;
    TESSARO_FIELDS(SettingsUpdate, size, version)
};

// The version the client read must be the row's as it is now: both absent, or the same text.
bool same_version(const std::optional<ListDisplaySetting>& row, const std::optional<std::string>& version) {
    if (!row) return !version;
    // A save without a version never matches an existing row, so a client cannot overwrite a
    // setting it has not read.
    return version && *version == row->version;
}

}  // namespace

Result<http::Response> get_list_display(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_settings_permission(req, pool));
    TRY(auto row, load_list_display(pool, who.org_num));
    // The size can differ from the stored text: a row holding "20" is shown as 10, together with
    // that row's version.
    return json_response(Json{{"size", parse_list_display_size(row ? row->value : std::nullopt)},
                              {"version", row ? Json(row->version) : Json(nullptr)}});
}

Result<http::Response> update_list_display(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_settings_permission(req, pool));
    TRY(auto input, http::read_json<SettingsUpdate>(req));
    if (!is_list_display_size(input.size)) return std::unexpected(kCheckInput);

    TRY(auto tx, pool.begin());
    // Taken before the row is read. While no row exists there is nothing to lock in the table, and
    // without this lock two first saves could both find none and both insert.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::org_settings(who.org_num)));
    TRY(auto row, load_list_display(tx, who.org_num));
    if (!same_version(row, input.version)) return std::unexpected(kStaleVersion);
    // Compares with the size in force and not with the stored text: with no row, or with a row
    // holding "20", saving 10 writes nothing, while saving 25 does.
    if (input.size != parse_list_display_size(row ? row->value : std::nullopt)) {
        std::string value = std::to_string(input.size);
        if (row) {
            TRY_DO(tx.exec(kUpdateSetting, row->id, who.org_num, value));
        } else {
            TRY_DO(tx.exec(kInsertSetting, who.org_num, value, encoding::new_uuid_v4_hex()));
        }
        TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "settings.list_display", who.org_num));
    }
    TRY_DO(tx.commit());
    return json_response(Json{{"size", input.size}});
}

}  // namespace tessaro::list_display
