#pragma once
// Loads an organisation's away-monitoring policy for the day engine: the stored row, or the defaults
// when it has none (nothing is inserted).

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_punches/engine/away_policy.hpp"

namespace tessaro::ta {

// A database failure is logged and answered 500 "数据操作失败".
Result<AwayPolicy> load_away_policy(const db::DbPool& pool, std::int32_t org_num);
Result<AwayPolicy> load_away_policy(db::Executor& tx, std::int32_t org_num);

}  // namespace tessaro::ta
