#pragma once
// Pieces shared by the attendance lists: the date range of a list query, the display name of an
// employee, and whether the organisation pushes attendance to an outside platform.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

struct DateRange {
    std::string from;  // "YYYY-MM-DD"
    std::string to;
};

// `from` and `to` trimmed; absent or empty: the 14 days before today and today (local time at `now`).
// 400 "起始日期格式无效", "截止日期格式无效" or "起始日期不能晚于截止日期".
Result<DateRange> read_list_date_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                                       std::int64_t now);

// The real name trimmed of white space, else the account name.
std::string employee_display_name(const std::optional<std::string>& real_name,
                                  const std::optional<std::string>& username);

// An enabled attendance connector that writes out: direction 'outbound' or 'bidirectional'.
Result<bool> has_outbound_connector(db::Executor& tx, std::int32_t org_num);
Result<bool> has_outbound_connector(const db::DbPool& pool, std::int32_t org_num);

}  // namespace tessaro::ta
