/*
 * Loads and saves an organisation's away policy, one row for each organisation. The public
 * overloads for a pool and for an open transaction lead to the same templates, load_on and
 * save_on, so both behave alike. AwayPolicyWrite selects the statement and with it which columns a
 * save touches. Columns, placeholders and arguments are matched by position alone, so their order
 * has to agree throughout.
 */
#include "ta_punches/away/away_policy_store.hpp"

#include <string_view>

#include "core/auth/permissions.hpp"

namespace tessaro::ta {

namespace {

// load_on names its types and bindings in this column order; two columns of the same type swapped
// here would still load, each into the wrong field.
constexpr std::string_view kSelectAwayPolicy = R"sql(
SELECT enabled, threshold_minutes, min_record_minutes, bounce_ignore_seconds, daily_threshold_minutes,
       exclude_lunch_break, lunch_start_minute, lunch_end_minute, only_during_shift, exempt_approved_field,
       deduct_from_work_minutes, work_hours_mode, notify_dingtalk, notify_admin_user_ids
FROM attendance_native.away_policies
WHERE org_num = $1::int4
)sql";

// $1 is the organisation, $2..$13 the rule fields in the order of AwayPolicy, and in the whole save
// $14 and $15 the notify fields; the rule-only forms leave the notify columns to their defaults or
// stored values. An existing row takes the same values as a new one.
#define TESSARO_AWAY_RULE_COLUMNS                                                                     \
    "enabled, threshold_minutes, min_record_minutes, bounce_ignore_seconds, daily_threshold_minutes,"  \
    " exclude_lunch_break, lunch_start_minute, lunch_end_minute, only_during_shift,"                  \
    " exempt_approved_field, deduct_from_work_minutes, work_hours_mode"
// Position ties these to TESSARO_AWAY_RULE_COLUMNS: the fourth column, bounce_ignore_seconds,
// takes $5 because $1 is the organisation. The statements below repeat both macros for the insert
// and the update, so a new rule column is added in the two macros once, and the notify
// placeholders then move up by one.
#define TESSARO_AWAY_RULE_VALUES                                                                        \
    "$2::bool, $3::int4, $4::int4, $5::int4, $6::int4, $7::bool, $8::int4, $9::int4, $10::bool,"        \
    " $11::bool, $12::bool, $13::text"
#define TESSARO_AWAY_NOTIFY_COLUMNS "notify_dingtalk, notify_admin_user_ids"
#define TESSARO_AWAY_NOTIFY_VALUES "$14::bool, $15::int4[]"

// Each placeholder stands in the insert and again in the update, so a value is bound once and
// serves whichever of the two happens.
constexpr std::string_view kUpsertWholePolicy =
    "INSERT INTO attendance_native.away_policies AS p"
    " (org_num, " TESSARO_AWAY_RULE_COLUMNS ", " TESSARO_AWAY_NOTIFY_COLUMNS ", updated_at)"
    " VALUES ($1::int4, " TESSARO_AWAY_RULE_VALUES ", " TESSARO_AWAY_NOTIFY_VALUES ", now())"
    " ON CONFLICT (org_num) DO UPDATE SET"
    " (" TESSARO_AWAY_RULE_COLUMNS ", " TESSARO_AWAY_NOTIFY_COLUMNS ", updated_at)"
    " = (" TESSARO_AWAY_RULE_VALUES ", " TESSARO_AWAY_NOTIFY_VALUES ", now())";

// On a conflict the notify columns are not in the set list, so the stored recipients and the
// notice switch survive a save of the rules.
constexpr std::string_view kUpsertPolicyRules =
    "INSERT INTO attendance_native.away_policies AS p (org_num, " TESSARO_AWAY_RULE_COLUMNS ", updated_at)"
    " VALUES ($1::int4, " TESSARO_AWAY_RULE_VALUES ", now())"
    " ON CONFLICT (org_num) DO UPDATE SET (" TESSARO_AWAY_RULE_COLUMNS ", updated_at)"
    " = (" TESSARO_AWAY_RULE_VALUES ", now())";

// Never creates a row: for an organisation without a stored policy it matches nothing, and save_on
// returns false.
constexpr std::string_view kUpdateStoredPolicyRules =
    "UPDATE attendance_native.away_policies SET (" TESSARO_AWAY_RULE_COLUMNS ", updated_at)"
    " = (" TESSARO_AWAY_RULE_VALUES ", now()) WHERE org_num = $1::int4";

// Has its own numbering, which must not be mixed up with the rule macros: $5 is
// exclude_lunch_break here but bounce_ignore_seconds there. The bounce, the daily threshold, the
// deduction and the work-hours mode are not named, so an existing row keeps them and a new one
// gets the column defaults.
constexpr std::string_view kUpsertOpenPolicyFields = R"sql(
INSERT INTO attendance_native.away_policies AS p
    (org_num, enabled, threshold_minutes, min_record_minutes, exclude_lunch_break, lunch_start_minute,
     lunch_end_minute, only_during_shift, exempt_approved_field, notify_dingtalk, notify_admin_user_ids, updated_at)
VALUES ($1::int4, $2::bool, $3::int4, $4::int4, $5::bool, $6::int4, $7::int4, $8::bool, $9::bool, $10::bool,
        $11::int4[], now())
ON CONFLICT (org_num) DO UPDATE SET
    enabled = EXCLUDED.enabled,
    threshold_minutes = EXCLUDED.threshold_minutes,
    min_record_minutes = EXCLUDED.min_record_minutes,
    exclude_lunch_break = EXCLUDED.exclude_lunch_break,
    lunch_start_minute = EXCLUDED.lunch_start_minute,
    lunch_end_minute = EXCLUDED.lunch_end_minute,
    only_during_shift = EXCLUDED.only_during_shift,
    exempt_approved_field = EXCLUDED.exempt_approved_field,
    notify_dingtalk = EXCLUDED.notify_dingtalk,
    notify_admin_user_ids = EXCLUDED.notify_admin_user_ids,
    updated_at = now()
)sql";

template <class Db>
Result<AwayPolicy> load_on(Db& db, std::int32_t org_num) {
    // The word template is required because the type of db depends on Db; without it the "<" would
    // be read as a comparison.
    TRY(auto row, (db.template query_opt<bool, std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool,
                                         std::int32_t, std::int32_t, bool, bool, bool, std::string, bool,
                                         std::vector<std::int32_t>>(kSelectAwayPolicy, org_num)));
    AwayPolicy p;
    // An organisation that has saved nothing gets the defaults of AwayPolicy as a success; only a
    // failed query is an error. A caller cannot tell defaults from a stored row with the same
    // values.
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

// The result is true when the statement wrote a row. An error means that the statement itself
// failed, so a false has to be looked at separately.
template <class Db>
Result<bool> save_on(Db& db, std::int32_t org_num, const AwayPolicy& p, AwayPolicyWrite what) {
    // Binds $1 to $13 for the two statements that write only the rules; they differ in their text,
    // not in their arguments.
    auto rules = [&](std::string_view sql) {
        return db.exec(sql, org_num, p.enabled, p.threshold_minutes, p.min_record_minutes, p.bounce_ignore_seconds,
                       p.daily_threshold_minutes, p.exclude_lunch_break, p.lunch_start_minute, p.lunch_end_minute,
                       p.only_during_shift, p.exempt_approved_field, p.deduct_from_work_minutes, p.work_hours_mode);
    };
    switch (what) {
        case AwayPolicyWrite::Rules: {
            TRY(auto written, rules(kUpsertPolicyRules));
            return written > 0;
        }
        case AwayPolicyWrite::RulesOfStoredRow: {
            TRY(auto written, rules(kUpdateStoredPolicyRules));
            return written > 0;
        }
        // Four fields of p are not passed on, so whatever the caller put into them has no effect
        // on the row.
        case AwayPolicyWrite::OpenFields: {
            TRY(auto written, db.exec(kUpsertOpenPolicyFields, org_num, p.enabled, p.threshold_minutes,
                                      p.min_record_minutes, p.exclude_lunch_break, p.lunch_start_minute,
                                      p.lunch_end_minute, p.only_during_shift, p.exempt_approved_field,
                                      p.notify_dingtalk, p.notify_admin_user_ids));
            return written > 0;
        }
        // Leaves the switch for the full write below, which binds $1 to $15.
        case AwayPolicyWrite::Whole: break;
    }
    TRY(auto written,
        db.exec(kUpsertWholePolicy, org_num, p.enabled, p.threshold_minutes, p.min_record_minutes,
                p.bounce_ignore_seconds, p.daily_threshold_minutes, p.exclude_lunch_break, p.lunch_start_minute,
                p.lunch_end_minute, p.only_during_shift, p.exempt_approved_field, p.deduct_from_work_minutes,
                p.work_hours_mode, p.notify_dingtalk, p.notify_admin_user_ids));
    return written > 0;
}

}  // namespace

Result<AwayPolicy> load_away_policy(const db::DbPool& pool, std::int32_t org_num) { return load_on(pool, org_num); }
// Reads through the caller's transaction, so it also sees a policy written earlier in the same
// one.
Result<AwayPolicy> load_away_policy(db::Executor& tx, std::int32_t org_num) { return load_on(tx, org_num); }

Result<bool> save_away_policy(const db::DbPool& pool, std::int32_t org_num, const AwayPolicy& policy,
                              AwayPolicyWrite what) {
    return save_on(pool, org_num, policy, what);
}
// The write takes effect with the caller's transaction and disappears if that is rolled back.
Result<bool> save_away_policy(db::Executor& tx, std::int32_t org_num, const AwayPolicy& policy,
                              AwayPolicyWrite what) {
    return save_on(tx, org_num, policy, what);
}

// Holds the twelve rule fields without the notify ones, so a rule revision does not show a change
// of recipients; policy_answer adds them for the console.
Json away_policy_rules_json(const AwayPolicy& p) {
    return Json{{"enabled", p.enabled},
                {"threshold_minutes", p.threshold_minutes},
                {"min_record_minutes", p.min_record_minutes},
                {"bounce_ignore_seconds", p.bounce_ignore_seconds},
                {"daily_threshold_minutes", p.daily_threshold_minutes},
                {"exclude_lunch_break", p.exclude_lunch_break},
                {"lunch_start_minute", p.lunch_start_minute},
                {"lunch_end_minute", p.lunch_end_minute},
                {"only_during_shift", p.only_during_shift},
                {"exempt_approved_field", p.exempt_approved_field},
                {"deduct_from_work_minutes", p.deduct_from_work_minutes},
                {"work_hours_mode", p.work_hours_mode}};
}

// Either of the two role levels or any one of the three rules is enough. The read-only flag is not
// considered, since this permits reading only.
bool may_read_away(const auth::ResolvedIdentity& who) {
    return who.scope == 1 || who.scope == 2 || who.has_rule(auth::kRuleSettings) ||
           who.has_rule(auth::kRuleStatements) || who.has_rule(auth::kRuleSignInReports);
}

}  // namespace tessaro::ta
