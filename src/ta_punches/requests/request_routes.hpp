#pragma once
// The console routes of attendance requests: filing (for oneself, or for an employee in one's
// scope), the list of the newest 200 the caller may see, and the review of a pending request, whose
// approval takes effect at once.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta {

// POST /api/ta/requests: 403 "只读角色无法提交假勤申请"; filing for another employee needs role level 1
// or 2 or rule 30 or 33 (else 403 "无权代其他员工发起假勤申请") and the employee in the caller's scope.
// Approval at filing needs another employee and role level 2 or rule 33.
Result<http::Response> create_request(http::Request& req, const db::DbPool& pool);

// GET /api/ta/requests: {"items": [...]}, newest first.
Result<http::Response> list_requests(http::Request& req, const db::DbPool& pool);

// POST /api/ta/requests/{id}/review: {"ok", "self_approved_sole_reviewer", "status"}. Reviewers are role
// level 2, auditors and holders of rule 33; nobody decides their own request while another reviewer
// exists. The decision and, for an approval, its effect are stored in one transaction: a failing
// effect leaves the request pending, to be decided again.
Result<http::Response> review_request(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
