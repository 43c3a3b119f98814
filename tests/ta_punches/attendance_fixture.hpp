#pragma once
// Rows of the attendance tests: employees, departments, shifts, groups, roster cells, terminals and
// punches written straight into the program's database, and the moments of a local (UTC+8) clock
// time. Each test keeps to its own organisation numbers and account ids so that their rows do not
// meet.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/shared_db.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta::testing {

inline std::string n(long long v) { return std::to_string(v); }
inline std::string q(const std::string& v) { return tessaro::testing::sql_text(v); }

// The moment at which a local clock shows "HH:MM" or "HH:MM:SS" on the date (minutes past 24:00 fall
// on the next day: "30:00" is 06:00 of the next day).
inline std::int64_t at(const std::string& date, const std::string& clock) {
    int h = std::stoi(clock.substr(0, 2)), m = std::stoi(clock.substr(3, 2));
    int s = clock.size() > 5 ? std::stoi(clock.substr(6, 2)) : 0;
    return *date_minute_to_timestamp(date, h * 60 + m) + s;
}

// Employees' accounts with the tests' own ids (named u<id> unless a row names them); department 0
// stands for none.
inline void insert_employees(const tessaro::testing::SqlDatabase& db, std::vector<tessaro::testing::AccountRow> rows) {
    for (auto& e : rows)
        if (e.department_id == 0) e.department_id = std::nullopt;
    tessaro::testing::insert_accounts(db, rows);
}

class AttendanceDatabase : public tessaro::testing::DatabaseTest {
protected:
    static void employee(const tessaro::testing::AccountRow& e) { insert_employees(db(), {e}); }
    static void add_employees(const std::vector<tessaro::testing::AccountRow>& rows) { insert_employees(db(), rows); }
    static void department(int org, int id, const std::string& name, int pid = 0, int status = 1) {
        tessaro::testing::insert_department(db(),
                                            {.org_num = org, .id = id, .name = name, .pid = pid, .status = status});
    }
    // A shift with the given window; `more` adds "column = value" pairs as ", col1, col2" / ", v1, v2".
    static std::int64_t shift(int org, const std::string& code, const std::string& name, int start, int end,
                              const std::string& more_columns = "", const std::string& more_values = "") {
        return id_of("INSERT INTO attendance_native.shifts (org_num, code, name, start_minute, end_minute" + more_columns +
                     ") VALUES (" + n(org) + ", " + q(code) + ", " + q(name) + ", " + n(start) + ", " + n(end) +
                     more_values + ") RETURNING id");
    }
    static std::int64_t group(int org, const std::string& name, std::optional<std::int64_t> shift_id,
                              const std::string& users = "{}", const std::string& departments = "{}",
                              const std::string& more_columns = "", const std::string& more_values = "") {
        return id_of("INSERT INTO attendance_native.attendance_groups (org_num, name, default_shift_id, user_ids, "
                     "department_ids" + more_columns + ") VALUES (" + n(org) + ", " + q(name) + ", " +
                     (shift_id ? n(*shift_id) : std::string("NULL")) + ", '" + users + "', '" + departments + "'" +
                     more_values + ") RETURNING id");
    }
    static void cell(int org, int user, const std::string& date, std::optional<std::int64_t> shift_id, bool rest = false) {
        exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, is_rest_day) VALUES (" +
             n(org) + ", " + n(user) + ", '" + date + "', " + (shift_id ? n(*shift_id) : std::string("NULL")) + ", " +
             (rest ? "true" : "false") + ")");
    }
    static std::int64_t device(int org, const std::string& code, const std::string& more_columns = "",
                               const std::string& more_values = "") {
        return id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type" + more_columns +
                     ") VALUES (" + n(org) + ", " + q(code) + ", " + q("终端" + code) + ", 'visual_terminal'" +
                     more_values + ") RETURNING id");
    }
    // A stored punch, as if taken in by the intake (no recompute).
    static std::int64_t stored_punch(int org, int user, const std::string& work_date, std::int64_t moment,
                                     const std::string& type, const std::string& more_columns = "",
                                     const std::string& more_values = "") {
        return id_of("INSERT INTO attendance_native.punches (org_num, user_id, work_date, punched_at, punch_type, "
                     "source_type" + more_columns + ") VALUES (" + n(org) + ", " + n(user) + ", '" + work_date +
                     "', to_timestamp(" + n(moment) + "), " + q(type) + ", 'visual_terminal'" + more_values +
                     ") RETURNING id");
    }
    static std::string record_field(int org, int user, const std::string& date, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.daily_records WHERE org_num = " + n(org) +
                      " AND user_id = " + n(user) + " AND work_date = '" + date + "'");
    }
};

}  // namespace tessaro::ta::testing
