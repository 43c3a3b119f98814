#pragma once
// The organisation's default page size of the console's list pages: the newest "default_list_display"
// setting of the organisation, read as one of the five sizes 3, 5, 10, 25 and 50 (10 otherwise).

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::list_display {

inline constexpr std::int32_t kDefaultListSize = 10;

struct ListDisplaySetting {
    std::int64_t id = 0;
    std::optional<std::string> value;
    std::string version;  // row id and xmin, joined by ":"
};

// The organisation's setting row, or none; 500 on a database failure.
Result<std::optional<ListDisplaySetting>> load_list_display(const db::DbPool& pool, std::int32_t org_num);
std::int32_t parse_list_display_size(const std::optional<ListDisplaySetting>& setting);

}  // namespace tessaro::list_display
