#pragma once
// One row of the daily board per employee: the live evaluation, or what is stored for the day where
// a manual review decided it or the month is locked; the row's classification into the board's
// figures; the search and the filter of the board's query; and the board's order of rows.
//
// A row is a typed record, written to the answer's text directly (write_board_row) or made into the
// JSON object that callers reading the board by key get (board_row_json); both have its 47 keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/json_text.hpp"
#include "core/json.hpp"
#include "ta_punches/engine/records.hpp"
#include "ta_punches/stored_day.hpp"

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

// The stored record of the day, with times of day as "HH:MM:SS".
struct BoardStoredRecord : ReviewedDay {
    std::string shift_name;
    Json evidence = Json::object();  // read only while the month is locked
};

struct BoardKpi {
    std::int64_t expected = 0, arrived = 0, on_duty = 0, away_ongoing = 0, not_arrived = 0, away_abnormal = 0,
                 pending_action = 0, excused = 0, rest = 0, total_away_events = 0, total_away_minutes = 0;
    Json json() const;
    void write(http::JsonText& j) const;
};

struct BoardRowInput {
    const BoardEmployee& employee;
    const std::string& work_date;
    bool month_locked;
    const AttendanceRule& rule;
    const DailyResult& live;
    const BoardStoredRecord* stored;  // null without a stored record
};

// The row's values, one per key of the answer's row object.
struct BoardRow {
    std::int32_t user_id = 0;
    std::string username, user_name, employee_no;
    std::int32_t department_id = 0;
    std::string department_name;
    bool is_inactive = false;
    std::string work_date;
    std::optional<std::int64_t> daily_id, shift_id;
    std::string shift_name, shift_window, rule_source, group_name, signback_mode, absent_review_mode;
    std::string first_in, last_out;
    bool is_mid_shift = false;
    std::string presence_state, status, settlement_state;
    std::int32_t work_minutes = 0, late_minutes = 0;
    std::int64_t late_seconds = 0;
    std::int32_t early_leave_minutes = 0, overtime_minutes = 0, away_count = 0, away_minutes = 0,
                 away_abnormal_count = 0;
    bool away_abnormal = false;
    std::int32_t ongoing_away_minutes = 0;
    std::string latest_exit_capture_time;
    std::vector<std::string> anomaly_flags;
    std::int64_t raw_event_count = 0;
    std::int32_t effective_event_count = 0, folded_event_count = 0, bounce_ignored_count = 0;
    std::string signback_status, signback_seal;
    std::int32_t result_version = 0, signed_version = 0;
    bool manual_override = false;
    std::string reviewed_by_name, review_note;
    bool signback_required = false;
    int sort_rank = 0;
};

// The row; counts it in `kpi` whether or not the search and the filter keep it.
BoardRow make_board_row(const BoardRowInput& in, BoardKpi& kpi);
Json board_row_json(const BoardRow& row);
void write_board_row(http::JsonText& j, const BoardRow& row);

// The same as a JSON object: board_row_json(make_board_row(in, kpi)).
Json build_board_row(const BoardRowInput& in, BoardKpi& kpi);

// Whether the row passes the search text and the filter of the query (both as given).
bool board_row_kept(const BoardRow& row, const std::optional<std::string>& query,
                    const std::optional<std::string>& filter);
bool board_row_kept(const Json& row, const std::optional<std::string>& query, const std::optional<std::string>& filter);

// sort_rank ascending, then away minutes descending, then user id ascending; rows that tie keep
// their order.
void sort_board_rows(std::vector<BoardRow>& rows);
void sort_board_rows(std::vector<Json>& rows);

}  // namespace tessaro::ta
