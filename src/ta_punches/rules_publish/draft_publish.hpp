#pragma once
// Draft publishing: a draft of changes to one attendance group's sign-back settings, the grace and
// absence minutes of the shift it works by default (else the organisation's default shift) and the
// away policy, either previewed (the employees it reaches and the rules before and after) or applied
// at once in one transaction and recorded as one revision of kind "bundle", which rollback undoes as
// a unit. The effective date is recorded, not scheduled; no stored day is recomputed.

#include <cstdint>
#include <optional>
#include <string>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/json_decode.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

struct DraftPublishInput {
    std::optional<std::int64_t> target_group_id;  // 0 or below: the whole organisation
    std::optional<std::string> effective_date;    // today when absent or blank
    bool preview_only = false;
    std::optional<std::string> summary;
    std::optional<Json> group_changes;   // read only when an object
    std::optional<Json> shift_changes;   // read only when an object
    std::optional<Json> policy_changes;  // given and not null: the policy is written

    static constexpr std::string_view record_name = "DraftPublishInput";
    static bool decode_json(const Json& j, DraftPublishInput& out, json_decode::DecodeError& err);
};

// The preview {"affected_user_count", "affected_users_preview", "after", "before", "effective_date",
// "preview_only"} or the applied draft {"affected_user_count", "affected_users_preview", "after",
// "before", "effective_date", "ok", "revision_id"}. Refusals in this order: 403 "当前账号没有此权限",
// 400 "生效日期格式无效，请使用 YYYY-MM-DD", 404 "目标考勤组不存在".
Result<Json> publish_rules_draft(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                 const DraftPublishInput& in, const Clock& clock);

// POST /api/ta/rules/publish-draft.
Result<http::Response> publish_rules_draft_route(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
