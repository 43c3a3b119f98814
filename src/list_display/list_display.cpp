#include "list_display/list_display.hpp"

#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::list_display {

namespace {

constexpr std::string_view kSelectSetting = R"sql(
SELECT id::bigint, value, id::text || ':' || xmin::text
FROM vorn_common.think_config
WHERE org_num = $1 AND name = 'default_list_display'
ORDER BY id DESC
LIMIT 1)sql";

}  // namespace

Result<std::optional<ListDisplaySetting>> load_list_display(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto row, pool.query_opt<std::int64_t, std::optional<std::string>, std::string>(kSelectSetting, org_num));
    if (!row) return std::optional<ListDisplaySetting>();
    auto& [id, value, version] = *row;
    return std::optional<ListDisplaySetting>(ListDisplaySetting{id, std::move(value), std::move(version)});
}

std::int32_t parse_list_display_size(const std::optional<ListDisplaySetting>& setting) {
    if (!setting || !setting->value) return kDefaultListSize;
    std::int32_t size = 0;
    std::string err;
    if (!http::text_parse::parse_integer(text::trim(*setting->value), size, err)) return kDefaultListSize;
    switch (size) {
        case 3: case 5: case 10: case 25: case 50: return size;
        default: return kDefaultListSize;
    }
}

}  // namespace tessaro::list_display
