#pragma once
// Which employee of the organisation a terminal's recognition names: the user id when the terminal
// knows it, else the employee number or login name, the card number, or the registered name, each
// compared without regard to letter case among accounts that are not deleted. The gateway's punches and
// the Hikvision record pull and event push all match this way.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::ta_devices {

inline constexpr ApiError kEmployeeUnmatched{404, "未匹配到对应的组织员工"};

struct EmployeeClues {
    std::optional<std::int32_t> user_id;
    std::optional<std::string_view> employee_no;
    std::optional<std::string_view> card_no;
    std::optional<std::string_view> name;
};

// A user id above 0 is taken as it is, without a query (the punch intake refuses one outside the
// organisation); blank texts are skipped. A disabled account still matches. 404 when nothing matches,
// 500 after the error line when a query fails.
Result<std::int32_t> resolve_gateway_employee(const db::DbPool& pool, std::int32_t org_num, const EmployeeClues& clues);

}  // namespace tessaro::ta_devices
