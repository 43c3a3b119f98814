#pragma once
// The organisation's default page size of the console's list pages: the newest "default_list_display"
// setting of the organisation, read as one of the five sizes 3, 5, 10, 25 and 50 (10 otherwise). The
// session profile reports it; the administrators read and save it under "/api/settings/list-display".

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
// The same inside the caller's transaction.
Result<std::optional<ListDisplaySetting>> load_list_display(db::Executor& tx, std::int32_t org_num);

// The size in force for a stored value: the trimmed text read as a 32-bit integer (an optional sign
// allowed) when it is one of the five sizes, else 10; no value gives 10.
std::int32_t parse_list_display_size(const std::optional<std::string>& value);
bool is_list_display_size(std::int32_t size);

}  // namespace tessaro::list_display
