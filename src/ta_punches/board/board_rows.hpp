#pragma once
// One row of the daily board per employee: the live evaluation, or what is stored for the day where
// a manual review decided it or the month is locked; the row's classification into the board's
// figures; the search and the filter of the board's query; and the board's order of rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

struct BoardEmployee {
    std::int32_t user_id = 0;
    std::string username;
    std::string user_name;
    std::string employee_no;
    std::int32_t department_id = 0;
    std::string department_name;
    bool is_inactive = false;
};

struct BoardStoredRecord {
    std::int64_t id = 0;
    std::string status;
    std::string settlement_state;
    std::string signback_status;
    std::string signback_seal;
    std::int32_t result_version = 0;
    std::int32_t signed_version = 0;
    bool manual_override = false;
    std::string manual_status;
    std::string review_note;
    std::string reviewer_name;
    std::int32_t work_minutes = 0;
    std::int32_t late_minutes = 0;
    std::int32_t early_leave_minutes = 0;
    std::int32_t overtime_minutes = 0;
    std::int32_t away_count = 0;
    std::int32_t away_minutes = 0;
    std::int32_t away_abnormal_count = 0;
    bool away_abnormal = false;
    std::string presence_state;
    std::string rule_source;
    std::string shift_name;
    std::string first_in;  // local "HH:MM:SS", empty when none
    std::string last_out;
    Json evidence = Json::object();
};

struct BoardKpi {
    std::int64_t expected = 0, arrived = 0, on_duty = 0, away_ongoing = 0, not_arrived = 0, away_abnormal = 0,
                 pending_action = 0, excused = 0, rest = 0, total_away_events = 0, total_away_minutes = 0;
    Json json() const;
};

struct BoardRowInput {
    const BoardEmployee& employee;
    const std::string& work_date;
    bool month_locked;
    const AttendanceRule& rule;
    const DailyResult& live;
    const BoardStoredRecord* stored;  // null without a stored record
};

// The row's 47 keys; counts it in `kpi` whether or not the search and the filter keep it.
Json build_board_row(const BoardRowInput& in, BoardKpi& kpi);

// Whether the row passes the search text and the filter of the query (both as given).
bool board_row_kept(const Json& row, const std::optional<std::string>& query, const std::optional<std::string>& filter);

// sort_rank ascending, then away minutes descending, then user id ascending.
void sort_board_rows(std::vector<Json>& rows);

}  // namespace tessaro::ta
