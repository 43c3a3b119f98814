// The away policy store: loading (the stored row, or the defaults without one), the three kinds of
// save, and the reading and normalising of a save's body.
#include <gtest/gtest.h>

#include "core/http/json_decode.hpp"
#include "support/shared_db.hpp"
#include "ta_punches/away/away_policy_input.hpp"
#include "ta_punches/away/away_policy_store.hpp"

namespace tessaro::ta {
namespace {

// Each test works on an organisation number of its own, 401 and 402 here and 411 to 414 in the
// save tests, so a count by org_num sees just the rows that test wrote.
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
    // Minutes counted from midnight: 720 is 12:00 and 810 is 13:30, so the default lunch window is
    // an hour and a half.
    EXPECT_EQ(p->lunch_start_minute, 720);
    EXPECT_EQ(p->lunch_end_minute, 810);
    EXPECT_TRUE(p->only_during_shift);
    EXPECT_TRUE(p->exempt_approved_field);
    EXPECT_FALSE(p->deduct_from_work_minutes);
    EXPECT_EQ(p->work_hours_mode, "span");
    EXPECT_FALSE(p->notify_dingtalk);
    EXPECT_TRUE(p->notify_admin_user_ids.empty());
    // Loading must not insert the defaults as a side effect. A row created here would also make a
    // later RulesOfStoredRow save find something to update.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_policies WHERE org_num = 401"), "0");
}

TEST_F(AwayPolicyLoad, TheStoredRowIsReadWhole) {
    // Every value differs from the default checked in the test above, and the six plain numbers
    // differ from one another, so a column that is skipped or read into the wrong field shows up.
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
    // The repeated 7 survives: loading gives the array back as stored and does not remove
    // duplicates.
    EXPECT_EQ(p->notify_admin_user_ids, (std::vector<std::int32_t>{7, 7, 9}));
    EXPECT_EQ(p->bounce_ignore_seconds, 45);
    EXPECT_EQ(p->daily_threshold_minutes, 90);
    EXPECT_TRUE(p->deduct_from_work_minutes);
    EXPECT_EQ(p->work_hours_mode, "presence_sum");
}

// Each field differs from its default, so a save that forgets a column is caught whether the row
// is being inserted or updated. The recipients stand in descending order, which would reveal a
// sort.
AwayPolicy sample_policy() {
    AwayPolicy p;
    p.enabled = false;
    p.threshold_minutes = 25;
    p.min_record_minutes = 2;
    p.bounce_ignore_seconds = 40;
    p.daily_threshold_minutes = 120;
    p.exclude_lunch_break = false;
    p.lunch_start_minute = 690;
    p.lunch_end_minute = 750;
    p.only_during_shift = false;
    p.exempt_approved_field = false;
    p.deduct_from_work_minutes = true;
    p.work_hours_mode = "presence_sum";
    p.notify_dingtalk = true;
    p.notify_admin_user_ids = {5, 3};
    return p;
}

// Compares through the rules document, which leaves out notify_dingtalk and notify_admin_user_ids.
// Two policies with different recipients pass as equal here, so the callers check those two fields
// separately.
void expect_same_rules(const AwayPolicy& a, const AwayPolicy& b) {
    EXPECT_EQ(away_policy_rules_json(a), away_policy_rules_json(b));
}

class AwayPolicySave : public tessaro::testing::DatabaseTest {};

TEST_F(AwayPolicySave, AWholeSaveInsertsThenUpdatesEveryField) {
    AwayPolicy p = sample_policy();
    // The result tells whether a row was written: true for an insert or an update, false when the
    // save found no row it may touch, as in the RulesOfStoredRow test.
    ASSERT_EQ(save_away_policy(pool(), 411, p), true);
    auto back = load_away_policy(pool(), 411);
    ASSERT_TRUE(back);
    expect_same_rules(*back, p);
    EXPECT_TRUE(back->notify_dingtalk);
    EXPECT_EQ(back->notify_admin_user_ids, (std::vector<std::int32_t>{5, 3}));

    // The timestamp is put back a day first. Without this the insert a moment ago would already
    // satisfy the one-minute check below, and an update that left updated_at alone would go
    // unnoticed.
    exec("UPDATE attendance_native.away_policies SET updated_at = now() - interval '1 day' WHERE org_num = 411");
    // Saving the defaults over the sample changes every field, including true back to false and
    // the recipients back to an empty list, so an update that skips empty or false values fails.
    AwayPolicy defaults;
    ASSERT_EQ(save_away_policy(pool(), 411, defaults), true);
    back = load_away_policy(pool(), 411);
    ASSERT_TRUE(back);
    expect_same_rules(*back, defaults);
    EXPECT_FALSE(back->notify_dingtalk);
    EXPECT_TRUE(back->notify_admin_user_ids.empty());
    EXPECT_EQ(scalar("SELECT updated_at > now() - interval '1 minute' FROM attendance_native.away_policies "
                     "WHERE org_num = 411"),
              "t");
}

TEST_F(AwayPolicySave, ARulesSaveLeavesTheRecipientsAlone) {
    // The sample carries notify_dingtalk true and recipients 5 and 3. Neither may reach the new
    // row, because a Rules save does not write the notify columns.
    AwayPolicy p = sample_policy();
    // A new row takes the notify columns' defaults.
    ASSERT_EQ(save_away_policy(pool(), 412, p, AwayPolicyWrite::Rules), true);
    auto back = load_away_policy(pool(), 412);
    ASSERT_TRUE(back);
    expect_same_rules(*back, p);
    EXPECT_FALSE(back->notify_dingtalk);
    EXPECT_TRUE(back->notify_admin_user_ids.empty());

    // An existing row keeps its stored recipients.
    exec("UPDATE attendance_native.away_policies SET notify_dingtalk = true, notify_admin_user_ids = '{8}' "
         "WHERE org_num = 412");
    // This policy holds notify_dingtalk false and no recipients. If the update wrote them, the
    // true and the 8 stored just above would be lost.
    AwayPolicy changed;
    changed.threshold_minutes = 33;
    ASSERT_EQ(save_away_policy(pool(), 412, changed, AwayPolicyWrite::Rules), true);
    back = load_away_policy(pool(), 412);
    ASSERT_TRUE(back);
    expect_same_rules(*back, changed);
    EXPECT_TRUE(back->notify_dingtalk);
    EXPECT_EQ(back->notify_admin_user_ids, (std::vector<std::int32_t>{8}));
}

TEST_F(AwayPolicySave, ARulesSaveOfTheStoredRowCreatesNone) {
    AwayPolicy p = sample_policy();
    // RulesOfStoredRow updates and never inserts. A missing row is an ordinary outcome reported as
    // false, not a failure, and the count below confirms that nothing was created.
    ASSERT_EQ(save_away_policy(pool(), 413, p, AwayPolicyWrite::RulesOfStoredRow), false);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_policies WHERE org_num = 413"), "0");

    // Names just the notify columns and leaves the rules to the table's defaults, so the
    // comparison with the sample afterwards proves that the update wrote the rules.
    exec("INSERT INTO attendance_native.away_policies (org_num, notify_dingtalk, notify_admin_user_ids) "
         "VALUES (413, true, '{4}')");
    ASSERT_EQ(save_away_policy(pool(), 413, p, AwayPolicyWrite::RulesOfStoredRow), true);
    auto back = load_away_policy(pool(), 413);
    ASSERT_TRUE(back);
    expect_same_rules(*back, p);
    EXPECT_EQ(back->notify_admin_user_ids, (std::vector<std::int32_t>{4}));
}

TEST_F(AwayPolicySave, ASaveInsideATransactionIsUndoneWithIt) {
    {
        // The transaction is never committed. It goes out of scope at the end of this block and is
        // rolled back then, so the count through the pool has to come after the closing brace.
        auto tx = pool().begin();
        ASSERT_TRUE(tx);
        ASSERT_EQ(save_away_policy(*tx, 414, sample_policy()), true);
        auto inside = load_away_policy(*tx, 414);
        ASSERT_TRUE(inside);
        // 25 is the sample's threshold, while an organisation without a row would load 15. The
        // read therefore saw the uncommitted row through the same transaction.
        EXPECT_EQ(inside->threshold_minutes, 25);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_policies WHERE org_num = 414"), "0");
}

TEST(AwayPolicyDocument, HoldsTheTwelveRuleFieldsOnly) {
    // The whole document is compared, so an additional key fails as surely as a missing one. A new
    // rule field has to be added to this text, and the notify fields must stay out of it.
    Json doc = away_policy_rules_json(sample_policy());
    EXPECT_EQ(doc, Json::parse(R"({"enabled":false,"threshold_minutes":25,"min_record_minutes":2,
        "bounce_ignore_seconds":40,"daily_threshold_minutes":120,"exclude_lunch_break":false,
        "lunch_start_minute":690,"lunch_end_minute":750,"only_during_shift":false,
        "exempt_approved_field":false,"deduct_from_work_minutes":true,"work_hours_mode":"presence_sum"})"));
}

// Takes a body through both steps of a save: decoding, which refuses wrong types and ends in
// nullopt, then normalising, which corrects values that have the right type but are out of range
// or unknown.
std::optional<AwayPolicy> read_and_normalise(std::string_view body) {
    SaveAwayPolicyInput input;
    json_decode::DecodeError err;
    if (!json_decode::decode(Json::parse(body), input, err)) return std::nullopt;
    return normalize_away_policy_input(input);
}

TEST(AwayPolicyInput, AnEmptyBodyIsEveryDefault) {
    auto p = read_and_normalise("{}");
    ASSERT_TRUE(p);
    expect_same_rules(*p, AwayPolicy{});
    EXPECT_FALSE(p->notify_dingtalk);
    EXPECT_TRUE(p->notify_admin_user_ids.empty());
}

TEST(AwayPolicyInput, ValuesAreClampedIntoTheirRanges) {
    struct Case {
        const char* body;
        // A pointer to member lets one table name a different field in each row; the loop applies
        // it to the normalised policy.
        std::int32_t AwayPolicy::*field;
        std::int32_t stored;
    };
    // Out-of-range numbers are pulled to the nearest limit, not refused: 1000 becomes 480 and -1
    // becomes 0. 1439 is 23:59, the last minute of a day. A lunch end of 600 stays although the
    // default start is 720, so normalising does not force the end after the start.
    const Case cases[] = {
        {R"({"threshold_minutes":1000})", &AwayPolicy::threshold_minutes, 480},
        {R"({"threshold_minutes":-1})", &AwayPolicy::threshold_minutes, 0},
        {R"({"min_record_minutes":481})", &AwayPolicy::min_record_minutes, 480},
        {R"({"bounce_ignore_seconds":-5})", &AwayPolicy::bounce_ignore_seconds, 0},
        {R"({"bounce_ignore_seconds":601})", &AwayPolicy::bounce_ignore_seconds, 600},
        {R"({"daily_threshold_minutes":2000})", &AwayPolicy::daily_threshold_minutes, 960},
        {R"({"lunch_start_minute":-20})", &AwayPolicy::lunch_start_minute, 0},
        {R"({"lunch_end_minute":2000})", &AwayPolicy::lunch_end_minute, 1439},
        {R"({"lunch_end_minute":600})", &AwayPolicy::lunch_end_minute, 600},
    };
    for (const Case& c : cases) {
        auto p = read_and_normalise(c.body);
        ASSERT_TRUE(p) << c.body;
        EXPECT_EQ((*p).*(c.field), c.stored) << c.body;
    }
}

TEST(AwayPolicyInput, OnlyTheKnownWorkHoursModesAreKept) {
    // Surrounding blanks are trimmed, the ideographic space U+3000 included; the raw string leaves
    // that escape for the JSON parser to decode. The match is case-sensitive, and an unknown or
    // empty mode falls back to span without an error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"work_hours_mode":"  presence_sum  "})", "presence_sum"},
        {R"({"work_hours_mode":"\u3000shift_minus_absence"})", "shift_minus_absence"},
        {R"({"work_hours_mode":"PRESENCE_SUM"})", "span"},
        {R"({"work_hours_mode":"hourly"})", "span"},
        {R"({"work_hours_mode":""})", "span"},
    };
    for (const auto& [body, mode] : cases) {
        auto p = read_and_normalise(body);
        ASSERT_TRUE(p) << body;
        EXPECT_EQ(p->work_hours_mode, mode) << body;
    }
}

TEST(AwayPolicyInput, RecipientsKeepTheirPositiveIdsUpToFifty) {
    // Zero and negative ids are dropped while the repeated 7 stays, so the list is filtered but
    // not deduplicated.
    auto p = read_and_normalise(R"({"notify_admin_user_ids":[0,-3,7,7,9]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->notify_admin_user_ids, (std::vector<std::int32_t>{7, 7, 9}));

    // Sixty valid ids are cut to the first fifty, 1 to 50, and the save is not refused for the
    // excess.
    Json sixty = Json::array();
    for (int i = 1; i <= 60; ++i) sixty.push_back(i);
    p = read_and_normalise(Json{{"notify_admin_user_ids", sixty}}.dump());
    ASSERT_TRUE(p);
    ASSERT_EQ(p->notify_admin_user_ids.size(), 50u);
    EXPECT_EQ(p->notify_admin_user_ids.front(), 1);
    EXPECT_EQ(p->notify_admin_user_ids.back(), 50);
}

TEST(AwayPolicyInput, WrongTypesAndNullsAreRefused) {
    // Decoding converts nothing: 1 is not a boolean and "15" is not a number. 3000000000 is beyond
    // the 32-bit maximum of 2147483647, so it is refused here and never reaches the clamp that
    // turns 1000 into 480. A body that is not an object fails too.
    for (const char* body : {R"({"enabled":null})", R"({"enabled":1})", R"({"threshold_minutes":"15"})",
                             R"({"threshold_minutes":1.5})", R"({"threshold_minutes":3000000000})",
                             R"({"work_hours_mode":null})", R"({"work_hours_mode":3})",
                             R"({"notify_admin_user_ids":[1,null]})", R"({"notify_admin_user_ids":null})",
                             R"("policy")"})
        EXPECT_FALSE(read_and_normalise(body)) << body;
    // An unknown key is ignored, even with a null value that a known key would be refused for.
    EXPECT_TRUE(read_and_normalise(R"({"unknown":null,"enabled":false})"));
}

}  // namespace
}  // namespace tessaro::ta
