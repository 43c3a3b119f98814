#pragma once
// The dashboard's figures and lists drawn from today's live daily board: who is late or early, who
// waits for review, the live figures per department, who has not arrived, who is away now and which
// days need attention. The board's rows are read by the lenient rules of rows another part built: a
// text is its text or empty, an integer its whole value or 0, a boolean true only for JSON true. Pure.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace tessaro::ta {

// Lenient readers of a board row's fields.
std::string row_text(const Json& row, const char* key);
std::int64_t row_integer(const Json& row, const char* key);
bool row_flag(const Json& row, const char* key);
// The value unchanged, or null when the key is absent.
Json row_copy(const Json& row, const char* key);

struct BoardFigures {
    std::int64_t total_employees = 0;
    std::int64_t late_or_early = 0;
    std::int64_t pending_review = 0;
    Json not_arrived_users = Json::array();  // at most 30
    Json away_ongoing = Json::array();
    Json anomalies = Json::array();  // at most 12
    Json department_live = Json::array();
    std::optional<Json> caller_row;  // the last row of the caller
};

BoardFigures board_figures(const Json& board, std::int32_t caller_id);

// The order of the department live figures: more away now, then more arrived, then more expected; a
// value that is absent or no whole number ranks below every number. True when `a` goes before `b`.
bool compare_department_live(const Json& a, const Json& b);

}  // namespace tessaro::ta
