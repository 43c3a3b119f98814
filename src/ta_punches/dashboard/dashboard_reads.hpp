#pragma once
// The dashboard's reads beside the daily board, for the caller's organisation: the recent punches of
// the feed, the pending requests, the terminals, the seven-day trend, the stranger counts, the caller's
// punches of today and month to date, the integration channels and the counts of active API keys and
// webhooks. Scoped reads take the caller's department scope as filters; the others are the
// organisation's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "ta_punches/dashboard/punch_feed.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

// The caller's scope as conditions on employee rows: a user (OwnOnly) or a list of departments
// (Departments); neither for the whole organisation.
using DashboardFilters = ScopeFilter;
DashboardFilters dashboard_filters(const DepartmentScope& scope);

// The days the dashboard looks at, fixed once per request.
struct DashboardDays {
    std::string today;
    std::string week_start;   // today minus 6 days
    std::string month_start;  // the first of today's month
    std::int64_t local_midnight = 0;
};

struct TrendDay {
    std::int64_t normal = 0, abnormal = 0, missing = 0, leave = 0, away_count = 0, away_minutes = 0;
};

struct OwnMonth {
    std::int64_t normal_days = 0, late_days = 0, missing_days = 0, away_count = 0, away_minutes = 0,
                 work_minutes = 0;
};

struct DashboardReads {
    std::vector<FeedPunch> feed;
    Json pending_requests = Json::array();
    Json devices = Json::array();
    std::map<std::string, TrendDay> trend;  // by work date
    std::int64_t strangers_today = 0, strangers_pending = 0;
    Json own_punches = Json::array();
    OwnMonth own_month;
    Json channels = Json::array();
    std::int64_t active_api_keys = 0, active_webhooks = 0;
};

// The reads one after the other on the caller's connection; the first failure is the answer
// (500 "数据操作失败").
Result<DashboardReads> read_dashboard(db::Executor& db, std::int32_t org_num, std::int32_t caller_id,
                                      const DashboardDays& days, const DashboardFilters& filters);

// The stored avatars of the given employees, by user id.
Result<std::map<std::int32_t, std::string>> read_avatars(db::Executor& db, std::int32_t org_num,
                                                        const std::vector<std::int32_t>& user_ids);

}  // namespace tessaro::ta
