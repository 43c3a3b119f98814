#pragma once
// The console's away policy: reading it with the people who can be chosen as notice recipients, and
// saving it. A save stores every field normalised, then re-evaluates the employee-days with punches of
// the last 31 days (at most 2000, newest first) so the stored days follow the new rules, and audits.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "ta_punches/engine/away_policy.hpp"

namespace tessaro::ta {

// GET /api/ta/away/policy: role level 1 or 2, or rule 33, 35 or 37.
Result<http::Response> get_away_policy(http::Request& req, const db::DbPool& pool);

// PUT /api/ta/away/policy: not read-only, and role level 2 or rule 33 or 37.
Result<http::Response> update_away_policy(http::Request& req, const db::DbPool& pool);

// The one-line summary a rule revision of a save carries: the single and daily thresholds, the bounce
// seconds and whether away time is deducted.
std::string away_policy_revision_summary(const AwayPolicy& saved);

}  // namespace tessaro::ta
