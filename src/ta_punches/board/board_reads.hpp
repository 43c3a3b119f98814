#pragma once
// What the daily board reads for one organisation and work date: a fixed number of statements,
// whatever the number of employees, turned into tables keyed by account id and shift id.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_punches/board/board_rows.hpp"
#include "ta_punches/board/board_rules.hpp"
#include "ta_punches/engine/records.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

struct BoardData {
    bool month_locked = false;
    bool external_sync_enabled = false;
    bool signback_enabled = true;
    std::int64_t entrance_offline_count = 0;
    BoardRuleTables rules;
    std::vector<BoardEmployee> employees;  // in board read order
    std::map<std::int32_t, std::vector<EnginePunch>> punches;
    std::map<std::int32_t, BoardStoredRecord> records;
    std::map<std::int32_t, std::vector<ApprovedExcuse>> excuses;
    std::map<std::int32_t, std::int32_t> overtime_minutes;
};

// The reads inside the caller's transaction, sent together; `filter` narrows the employees (and, by
// user, the punches, records and requests). `weekday` is the work date's ISO weekday.
Result<BoardData> read_board_data(db::Executor& tx, std::int32_t org_num, const std::string& work_date, int weekday,
                                  const ScopeFilter& filter);
// The same reads side by side on several pooled connections, without a transaction (they may see
// the database at slightly different moments); `external_sync_enabled` was read before.
Result<BoardData> read_board_data(const db::DbPool& pool, std::int32_t org_num, const std::string& work_date,
                                  int weekday, const ScopeFilter& filter, bool external_sync_enabled);

// One approved overtime request's minutes on the board: its whole duration, whatever days it spans.
std::int32_t board_overtime_minutes(float duration_hours);

}  // namespace tessaro::ta
