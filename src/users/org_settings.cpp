/*
 * Reads and writes one named setting of an organisation, always through the row with the highest
 * id. The two readers differ only in running on the pool or in the caller's transaction. The
 * writer locks that row, compares, and then updates or inserts.
 */
#include "users/org_settings.hpp"

#include <optional>
#include <tuple>

#include "core/encoding.hpp"
#include "core/text.hpp"

namespace tessaro::users {

namespace {

constexpr std::string_view kNewestValue = R"sql(
SELECT value FROM vorn_common.think_config
 WHERE org_num = $1 AND name = $2
 ORDER BY id DESC LIMIT 1)sql";

// FOR UPDATE locks nothing when no row matches, so it cannot hold back a second first save.
constexpr std::string_view kLockNewestRow = R"sql(
SELECT id::bigint, value FROM vorn_common.think_config
 WHERE org_num = $1 AND name = $2
 ORDER BY id DESC LIMIT 1
   FOR UPDATE)sql";

constexpr std::string_view kUpdateValue = R"sql(
UPDATE vorn_common.think_config SET value = $2, last_time = extract(epoch FROM now())::int WHERE id = $1)sql";

constexpr std::string_view kInsertValue = R"sql(
INSERT INTO vorn_common.think_config (org_num, name, value, oid, last_time)
VALUES ($1, $2, $3, $4, extract(epoch FROM now())::int))sql";

// No row and a null value both read as empty text.
std::string trimmed_value(const std::optional<std::optional<std::string>>& row) {
    return row && *row ? text::trimmed(**row) : std::string();
}

}  // namespace

Result<std::string> load_config_value(const db::DbPool& pool, std::int32_t org_num, std::string_view name) {
    TRY(auto row, pool.query_opt<std::optional<std::string>>(kNewestValue, org_num, name));
    return trimmed_value(row);
}

Result<std::string> read_config_value(db::Executor& tx, std::int32_t org_num, std::string_view name) {
    TRY(auto row, tx.query_opt<std::optional<std::string>>(kNewestValue, org_num, name));
    return trimmed_value(row);
}

Result<bool> save_config_value(db::Executor& tx, std::int32_t org_num, std::string_view name, std::string_view value) {
    TRY(auto row, (tx.query_opt<std::int64_t, std::optional<std::string>>(kLockNewestRow, org_num, name)));
    if (row) {
        auto& [id, stored] = *row;
        // Only the stored side is trimmed: stored \" 12 \" equals \"12\" and is left alone. A null
        // value never matches, so it is overwritten even by empty text.
        if (stored && text::trim(*stored) == value) return false;
        TRY_DO(tx.exec(kUpdateValue, id, value));
        return true;
    }
    if (value.empty()) return false;
    TRY_DO(tx.exec(kInsertValue, org_num, name, value, encoding::new_uuid_v4_hex()));
    return true;
}

}  // namespace tessaro::users
