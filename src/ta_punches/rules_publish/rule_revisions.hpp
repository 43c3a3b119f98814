#pragma once
// The rule revision log: the one writer that the group update and the away policy save call after
// their change, the name a revision records for its author, and the console list of the latest
// revisions.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/json.hpp"

namespace tessaro::ta {

// Stores one revision on the pool, outside and after the caller's change: the author's current display
// name is looked up ("UID-" and the user id when the organisation has no such user). A database failure
// (a kind other than shift, group, away_policy and bundle included) is logged and answered
// 500 "数据操作失败"; the caller's change stands without its revision.
Result<void> insert_rule_revision(const db::DbPool& pool, std::int32_t org_num, std::string_view scope_kind,
                                  std::int64_t target_id, std::string_view summary, const Json& before,
                                  const Json& after, const auth::ResolvedIdentity& author);

// The author name of the revisions written without a look-up (bundles): the identity's display name
// when it holds more than blanks, else "UID-" and the user id.
std::string revision_author_name(const auth::ResolvedIdentity& author);

// GET /api/ta/rules/revisions: the organisation's 50 latest revisions, newest first. Role levels 1 and
// 2 and the rules 33 and 37 may read them; others get 403 "当前账号没有此权限".
Result<http::Response> list_rule_revisions(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
