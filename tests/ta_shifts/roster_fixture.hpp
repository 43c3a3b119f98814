#pragma once
// The roster tests through the real server: the settings fixture's consoles and rows, roster cells
// with custom windows, and the employee ids of a grid or picker answer.

#include <optional>
#include <string>
#include <vector>

#include "settings_routes_fixture.hpp"

namespace tessaro::ta::testing {

class RosterRoutes : public SettingsRoutes {
protected:
    // A cell with every column the roster keeps; `custom` is "start, end, flexible, crosses" in SQL.
    static void roster_cell(int org, int user, const std::string& date, std::optional<std::int64_t> shift_id,
                            bool rest, const std::string& custom = "NULL, NULL, NULL, NULL",
                            const std::string& source = "manual", const std::string& note = "") {
        exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, is_rest_day, "
             "custom_start_minute, custom_end_minute, custom_flexible_minutes, custom_crosses_midnight, source, note) "
             "VALUES (" + n(org) + ", " + n(user) + ", '" + date + "', " + (shift_id ? n(*shift_id) : "NULL") + ", " +
             (rest ? "true" : "false") + ", " + custom + ", " + q(source) + ", " + q(note) + ")");
    }
    static std::vector<int> ids(const Json& list) {
        std::vector<int> out;
        for (const auto& e : list) out.push_back(e["id"].get<int>());
        return out;
    }
};

}  // namespace tessaro::ta::testing
