/*
 * Reads an organisation's stored page size and turns its free text into a size the lists accept.
 * Both loaders run the same query, one on the pool and one in a transaction, and leave the text
 * uninterpreted, so a caller can compare versions as well as parse the value.
 */
#include "list_display/list_display.hpp"

#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::list_display {

namespace {

// xmin is the id of the transaction that wrote the current row version, so an update changes the
// version text even when the value stays the same.
constexpr std::string_view kSelectSetting = R"sql(
SELECT id::bigint, value, id::text || ':' || xmin::text
FROM vorn_common.think_config
WHERE org_num = $1 AND name = 'default_list_display'
ORDER BY id DESC
LIMIT 1)sql";

using SettingRow = std::optional<std::tuple<std::int64_t, std::optional<std::string>, std::string>>;

// Moves the strings out of the row, which must not be read afterwards.
std::optional<ListDisplaySetting> setting_of(SettingRow& row) {
    if (!row) return std::nullopt;
    auto& [id, value, version] = *row;
    return ListDisplaySetting{id, std::move(value), std::move(version)};
}

}  // namespace

Result<std::optional<ListDisplaySetting>> load_list_display(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto row, pool.query_opt<std::int64_t, std::optional<std::string>, std::string>(kSelectSetting, org_num));
    return setting_of(row);
}

Result<std::optional<ListDisplaySetting>> load_list_display(db::Executor& tx, std::int32_t org_num) {
    TRY(auto row, tx.query_opt<std::int64_t, std::optional<std::string>, std::string>(kSelectSetting, org_num));
    return setting_of(row);
}

bool is_list_display_size(std::int32_t size) {
    return size == 3 || size == 5 || size == 10 || size == 25 || size == 50;
}

std::int32_t parse_list_display_size(const std::optional<std::string>& value) {
    if (!value) return kDefaultListSize;
    std::int32_t size = 0;
    std::string err;
    if (!http::text_parse::parse_integer(text::trim(*value), size, err)) return kDefaultListSize;
    // "25" gives 25, while "20" parses but is not offered and gives 10.
    return is_list_display_size(size) ? size : kDefaultListSize;
}

}  // namespace tessaro::list_display
