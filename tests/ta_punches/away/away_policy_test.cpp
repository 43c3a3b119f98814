// Loading an organisation's away policy: its stored row, or the defaults without one.
#include <gtest/gtest.h>

#include "support/shared_db.hpp"
#include "ta_punches/away/away_policy_store.hpp"

namespace tessaro::ta {
namespace {

class AwayPolicyLoad : public tessaro::testing::DatabaseTest {};

TEST_F(AwayPolicyLoad, WithoutARowTheDefaultsApplyAndNothingIsStored) {
    auto p = load_away_policy(pool(), 401);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->enabled);
    EXPECT_EQ(p->threshold_minutes, 15);
    EXPECT_EQ(p->min_record_minutes, 0);
    EXPECT_EQ(p->bounce_ignore_seconds, 30);
    EXPECT_EQ(p->daily_threshold_minutes, 0);
    EXPECT_TRUE(p->exclude_lunch_break);
    EXPECT_EQ(p->lunch_start_minute, 720);
    EXPECT_EQ(p->lunch_end_minute, 810);
    EXPECT_TRUE(p->only_during_shift);
    EXPECT_TRUE(p->exempt_approved_field);
    EXPECT_FALSE(p->deduct_from_work_minutes);
    EXPECT_EQ(p->work_hours_mode, "span");
    EXPECT_FALSE(p->notify_dingtalk);
    EXPECT_TRUE(p->notify_admin_user_ids.empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_policies WHERE org_num = 401"), "0");
}

TEST_F(AwayPolicyLoad, TheStoredRowIsReadWhole) {
    exec("INSERT INTO attendance_native.away_policies (org_num, enabled, threshold_minutes, min_record_minutes, "
         "exclude_lunch_break, lunch_start_minute, lunch_end_minute, only_during_shift, exempt_approved_field, "
         "notify_dingtalk, notify_admin_user_ids, bounce_ignore_seconds, daily_threshold_minutes, "
         "deduct_from_work_minutes, work_hours_mode) VALUES "
         "(402, false, 20, 3, false, 700, 760, false, false, true, '{7,7,9}', 45, 90, true, 'presence_sum')");
    auto p = load_away_policy(pool(), 402);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->enabled);
    EXPECT_EQ(p->threshold_minutes, 20);
    EXPECT_EQ(p->min_record_minutes, 3);
    EXPECT_FALSE(p->exclude_lunch_break);
    EXPECT_EQ(p->lunch_start_minute, 700);
    EXPECT_EQ(p->lunch_end_minute, 760);
    EXPECT_FALSE(p->only_during_shift);
    EXPECT_FALSE(p->exempt_approved_field);
    EXPECT_TRUE(p->notify_dingtalk);
    EXPECT_EQ(p->notify_admin_user_ids, (std::vector<std::int32_t>{7, 7, 9}));
    EXPECT_EQ(p->bounce_ignore_seconds, 45);
    EXPECT_EQ(p->daily_threshold_minutes, 90);
    EXPECT_TRUE(p->deduct_from_work_minutes);
    EXPECT_EQ(p->work_hours_mode, "presence_sum");
}

}  // namespace
}  // namespace tessaro::ta
