#include "ta_punches/away/away_policy_store.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectAwayPolicy = R"sql(
SELECT enabled, threshold_minutes, min_record_minutes, bounce_ignore_seconds, daily_threshold_minutes,
       exclude_lunch_break, lunch_start_minute, lunch_end_minute, only_during_shift, exempt_approved_field,
       deduct_from_work_minutes, work_hours_mode, notify_dingtalk, notify_admin_user_ids
FROM attendance_native.away_policies
WHERE org_num = $1::int4
)sql";

template <class Db>
Result<AwayPolicy> load_on(Db& pool, std::int32_t org_num) {
    TRY(auto row, (pool.template query_opt<bool, std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool, std::int32_t,
                                  std::int32_t, bool, bool, bool, std::string, bool, std::vector<std::int32_t>>(
                      kSelectAwayPolicy, org_num)));
    AwayPolicy p;
    if (!row) return p;
    auto& [enabled, threshold, min_record, bounce, daily, lunch_off, lunch_start, lunch_end, only_shift, exempt,
           deduct, mode, notify, admins] = *row;
    p.enabled = enabled;
    p.threshold_minutes = threshold;
    p.min_record_minutes = min_record;
    p.bounce_ignore_seconds = bounce;
    p.daily_threshold_minutes = daily;
    p.exclude_lunch_break = lunch_off;
    p.lunch_start_minute = lunch_start;
    p.lunch_end_minute = lunch_end;
    p.only_during_shift = only_shift;
    p.exempt_approved_field = exempt;
    p.deduct_from_work_minutes = deduct;
    p.work_hours_mode = std::move(mode);
    p.notify_dingtalk = notify;
    p.notify_admin_user_ids = std::move(admins);
    return p;
}

}  // namespace

Result<AwayPolicy> load_away_policy(const db::DbPool& pool, std::int32_t org_num) { return load_on(pool, org_num); }
Result<AwayPolicy> load_away_policy(db::Executor& tx, std::int32_t org_num) { return load_on(tx, org_num); }

}  // namespace tessaro::ta
