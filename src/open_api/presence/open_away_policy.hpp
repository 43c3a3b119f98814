#pragma once
// The away policy and the away report for the open interface. The policy is read as its ten open
// fields and saved as those ten fields only: no rule revision, no recompute of stored days, no
// webhook; the save writes one audit row "ta.away.policy". The report is the console's away report of
// the whole organisation (the acting employee's console scope does not narrow it), answered without an
// envelope.

#include "open_api/open_routes.hpp"
#include "ta_punches/away/away_policy_input.hpp"
#include "ta_punches/away/away_report.hpp"

namespace tessaro::open_api::presence {

OpenResult<OpenAnswer> get_open_away_policy_body(const OpenCall& call);
OpenResult<OpenAnswer> update_open_away_policy_body(const OpenCall& call, ta::SaveAwayPolicyInput input);
OpenResult<OpenAnswer> get_open_away_report_body(const OpenCall& call, ta::AwayReportQuery query);

}  // namespace tessaro::open_api::presence
