#pragma once
// The one home of an organisation's stored away policy (attendance_native.away_policies): every reader
// loads it through load_away_policy and every writer stores it through save_away_policy, so the row's
// columns are named in this store alone.
//
// Readers: the day recompute, the live daily board, the rules centre, the away report, the day evidence
// view and the open interface. Writers: the console save (every field), the open-interface save (its ten
// fields), draft publishing (the rule fields, inserting the row when missing) and rollback (the rule
// fields of a row that exists). The store keeps no cache and takes no lock: the last write wins. Beside
// it, the console's right to read the policy and the away report.

#include <cstdint>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "ta_punches/engine/away_policy.hpp"

namespace tessaro::ta {

// The organisation's row, or the defaults of AwayPolicy{} when it has none (nothing is inserted).
// Every call queries. A database failure is logged and answered 500 "数据操作失败".
Result<AwayPolicy> load_away_policy(const db::DbPool& pool, std::int32_t org_num);
Result<AwayPolicy> load_away_policy(db::Executor& tx, std::int32_t org_num);

// Which columns a save writes; updated_at is set to now() by every kind.
enum class AwayPolicyWrite {
    // Every field: inserts the row, or updates every column of an existing one.
    Whole,
    // The twelve rule fields (all but notify_dingtalk and notify_admin_user_ids): inserts the row, whose
    // notify columns then take their defaults, or updates the rule columns of an existing one.
    Rules,
    // The twelve rule fields of an existing row only; an organisation without a row keeps none.
    RulesOfStoredRow,
    // The ten fields the open interface's save writes (all but bounce_ignore_seconds,
    // daily_threshold_minutes, deduct_from_work_minutes and work_hours_mode, which keep their stored
    // values or, on a new row, their defaults).
    OpenFields,
};

// Stores the policy's values as given: ranges and modes are the caller's to normalise (the console
// save through normalize_away_policy_input). Answers whether a row was written, which only
// RulesOfStoredRow can deny. A database failure is logged and answered 500 "数据操作失败".
Result<bool> save_away_policy(const db::DbPool& pool, std::int32_t org_num, const AwayPolicy& policy,
                              AwayPolicyWrite what = AwayPolicyWrite::Whole);
Result<bool> save_away_policy(db::Executor& tx, std::int32_t org_num, const AwayPolicy& policy,
                              AwayPolicyWrite what = AwayPolicyWrite::Whole);

// The policy's twelve rule fields as one JSON object under their own names (booleans, integers and the
// work-hours mode text): the document that rule revisions record before and after a change.
Json away_policy_rules_json(const AwayPolicy& policy);

// Who may read the away policy and the away report: levels 1 and 2, and the settings, statements and
// sign-in reports rules.
bool may_read_away(const auth::ResolvedIdentity& who);

}  // namespace tessaro::ta
