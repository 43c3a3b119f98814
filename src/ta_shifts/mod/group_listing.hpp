#pragma once
// An attendance group as every group list shows it (the group routes, the rules centre, the open
// interface): what it covers, the punches it allows and its default shift by name. Its columns come
// first in each list's statement, which reads attendance_groups as "g" and its default shift as "s"
// (TESSARO_GROUP_LISTING_FROM: joined by id within the group's organisation, so a group never shows
// another organisation's shift); each list adds columns and keys of its own after them.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"

namespace tessaro::ta {

#define TESSARO_GROUP_LISTING_COLUMNS                                                                  \
    "g.id, g.name, g.group_type, g.default_shift_id, coalesce(s.name, ''), g.workdays, g.department_ids," \
    " g.user_ids, g.device_ids, g.allow_web_punch, g.allow_mobile_punch, g.allow_field_punch"
#define TESSARO_GROUP_LISTING_FROM                     \
    " FROM attendance_native.attendance_groups g"      \
    " LEFT JOIN attendance_native.shifts s ON s.id = g.default_shift_id AND s.org_num = g.org_num"
using GroupListingColumns =
    std::tuple<std::int64_t, std::string, std::string, std::optional<std::int64_t>, std::string,
               std::vector<std::int32_t>, std::vector<std::int32_t>, std::vector<std::int32_t>,
               std::vector<std::int64_t>, bool, bool, bool>;

// {"allow_field_punch", "allow_mobile_punch", "allow_web_punch", "default_shift_id" (number or null),
//  "default_shift_name", "department_ids", "device_ids", "group_type", "id", "name", "user_ids",
//  "workdays"}.
Json group_listing_json(GroupListingColumns&& columns);

}  // namespace tessaro::ta
