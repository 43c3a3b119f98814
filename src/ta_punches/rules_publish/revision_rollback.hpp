#pragma once
// Rollback of one rule revision: the rules are put back to the revision's "before" document and the
// rollback is itself recorded as a new revision whose "before" holds the state it replaced, so that
// rolling that one back restores it in turn. Group and away-policy revisions are restored statement by
// statement; a bundle (a published draft) as a unit in one transaction. Shift revisions cannot be
// rolled back. No stored day is recomputed.

#include <cstdint>
#include <optional>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/json.hpp"
#include "ta_shifts/mod/group_settings.hpp"

namespace tessaro::ta {

// The group document of a group revision, or none without a group row.
std::optional<Json> read_group_rule_json(const std::optional<GroupRuleValues>& row);

// {"ok": true, "rolled_back_id": id}. Refusals: 403 "当前账号没有此权限", 404 "规则快照版本不存在",
// 400 "该版本没有可回滚的变更前快照", 400 "该类型规则快照暂不支持自动回滚".
Result<Json> rollback_rule_revision(const db::DbPool& pool, const auth::ResolvedIdentity& who, std::int64_t id);

// POST /api/ta/rules/revisions/{id}/rollback.
Result<http::Response> rollback_rule_revision_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
