#pragma once
// The attendance dashboard, the console's home page in one answer: today's live daily board turned
// into figures and lists for everyone the caller may see (who has not arrived, who is away now, which
// days need attention, live figures per department), with the feed of recent punches, the terminals,
// the integration channels, a seven-day trend, the pending requests, and the caller's own day and
// month. Read only.

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::ta {

Result<Json> get_attendance_dashboard_body(const auth::ResolvedIdentity& who, const db::DbPool& pool);

// GET /api/ta/dashboard: any signed-in user, limited to the caller's department scope; the stranger
// counts only for role level 2 or rule 22, 33 or 557.
Result<http::Response> get_attendance_dashboard(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
