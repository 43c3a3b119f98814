/*
 * Builds the JSON object shared by the group lists from one row, relying on the column order fixed
 * by TESSARO_GROUP_LISTING_COLUMNS.
 */
#include "ta_shifts/mod/group_listing.hpp"

#include <utility>

namespace tessaro::ta {

// The bound names refer into the caller's row, whose strings and lists are moved out and must not
// be read afterwards. A default shift id that matched no shift keeps its number beside an empty
// name.
Json group_listing_json(GroupListingColumns&& c) {
    auto& [id, name, type, shift_id, shift_name, workdays, departments, users, devices, web, mobile, field] = c;
    return Json{{"id", id},
                {"name", std::move(name)},
                {"group_type", std::move(type)},
                {"default_shift_id", shift_id ? Json(*shift_id) : Json(nullptr)},
                {"default_shift_name", std::move(shift_name)},
                {"workdays", std::move(workdays)},
                {"department_ids", std::move(departments)},
                {"user_ids", std::move(users)},
                {"device_ids", std::move(devices)},
                {"allow_web_punch", web},
                {"allow_mobile_punch", mobile},
                {"allow_field_punch", field}};
}

}  // namespace tessaro::ta
