/*
 * Turns a draft of rule changes into a pair of JSON documents, the rules before and after, and
 * either returns them as a preview or saves them. The request is decoded and checked for
 * permission, date and group; then the reached employees, the shift and the away policy are read,
 * and the changes are merged into a copy of the current rules. A preview stops there. Otherwise
 * one transaction writes the merged document to the tables and stores both documents as a
 * revision, and an audit entry follows the commit.
 */
#include "ta_punches/rules_publish/draft_publish.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/rules_publish/rule_revisions.hpp"
#include "ta_punches/rules_publish/rule_snapshots.hpp"
#include "ta_shifts/body_defaults.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

// The active employees the draft reaches, by id, with their number: the target group's members by user
// id and by their own department, or everybody when the draft names no group or the group names
// nobody.
constexpr std::string_view kSelectAffectedUsers = R"sql(
SELECT id, coalesce(nullif(btrim(real_name), ''), username, ''), count(*) OVER ()
FROM vorn_common.think_admin
WHERE org_num = $1::int4 AND is_delete = 0 AND coalesce(disable, 1) <> 0
  AND ($2::bool OR id = ANY ($3::int4[]) OR department_id = ANY ($4::int4[]))
ORDER BY id
LIMIT 12
)sql";

// The id breaks ties, so the same shift is picked on every run while the shifts stay the same.
constexpr std::string_view kSelectDefaultShiftId = R"sql(
SELECT id FROM attendance_native.shifts
WHERE org_num = $1::int4 AND enabled
ORDER BY is_default DESC, id
LIMIT 1
)sql";

// Sets all three columns outright, so the caller must supply a value for each, changed or not. The
// organisation in the condition keeps an id of another organisation from matching.
constexpr std::string_view kUpdateGroupSignback = R"sql(
UPDATE attendance_native.attendance_groups
SET require_signback = $1::bool, signback_mode = $2, absent_review_mode = $3, updated_at = now()
WHERE id = $4::int8 AND org_num = $5::int4
)sql";

constexpr std::string_view kUpdateShiftMinutes = R"sql(
UPDATE attendance_native.shifts
SET absent_after_minutes = $1::int4, grace_late_minutes = $2::int4, grace_early_minutes = $3::int4,
    updated_at = now()
WHERE id = $4::int8 AND org_num = $5::int4
)sql";

// The target is the group's id, or 0 for a draft without a group. The returned id goes into the
// answer and the audit entry.
constexpr std::string_view kInsertBundleRevision = R"sql(
INSERT INTO attendance_native.rule_revisions
    (org_num, scope_kind, target_id, effective_date, summary, before_json, after_json, created_by, created_by_name)
VALUES ($1::int4, 'bundle', $2::int8, $3, $4, $5::jsonb, $6::jsonb, $7::int4, $8)
RETURNING id
)sql";

constexpr ApiError kEffectiveDateInvalid{400, "生效日期格式无效，请使用 YYYY-MM-DD"};
constexpr ApiError kTargetGroupMissing{404, "目标考勤组不存在"};

// The only policy keys a draft can change; other keys in its policy changes are ignored. A new
// policy rule must be named here before a draft can carry it.
constexpr const char* kPolicyFields[] = {"enabled",
                                         "threshold_minutes",
                                         "min_record_minutes",
                                         "bounce_ignore_seconds",
                                         "daily_threshold_minutes",
                                         "exclude_lunch_break",
                                         "lunch_start_minute",
                                         "lunch_end_minute",
                                         "only_during_shift",
                                         "exempt_approved_field",
                                         "deduct_from_work_minutes",
                                         "work_hours_mode"};
// These names serve as keys both in the draft's changes and in the shift snapshot, so the two must
// keep the same spelling.
constexpr const char* kShiftMinuteFields[] = {"absent_after_minutes", "grace_late_minutes", "grace_early_minutes"};

// The body as decoded, before defaults. An optional preview_only lets decode_json tell a missing
// flag from a given one.
struct DraftFields {
    std::optional<std::int64_t> target_group_id;
    std::optional<std::string> effective_date;
    std::optional<bool> preview_only;
    std::optional<std::string> summary;
    std::optional<Json> group_changes;
    std::optional<Json> shift_changes;
    std::optional<Json> policy_changes;
    TESSARO_FIELDS(DraftFields, target_group_id, effective_date, preview_only, summary, group_changes, shift_changes,
                   policy_changes)
};

// The count covers everyone reached, while the preview holds only the first few by id.
struct AffectedUsers {
    std::int64_t count = 0;
    Json preview = Json::array();
};

// The window count is computed before LIMIT cuts the rows: with 40 matching employees, 12 rows
// come back and each carries 40. The preview then has 12 entries and the count is 40.
Result<AffectedUsers> load_affected_users(const db::DbPool& pool, std::int32_t org_num,
                                          const std::optional<BundleGroup>& group) {
    // The flag is needed because a comparison with ANY of an empty array matches no row, so two
    // empty lists alone would reach nobody instead of everybody.
    const bool everybody = !group || (group->user_ids.empty() && group->department_ids.empty());
    std::vector<std::int32_t> no_ids;
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::int64_t>(
                       kSelectAffectedUsers, org_num, everybody, group ? group->user_ids : no_ids,
                       group ? group->department_ids : no_ids)));
    AffectedUsers out;
    // Every row repeats the same total, so overwriting it is harmless; with no rows the count
    // stays 0 and the preview an empty array.
    for (auto& [id, name, total] : rows) {
        out.count = total;
        out.preview.push_back(Json{{"user_id", id}, {"user_name", name}});
    }
    return out;
}

// The group's default shift when it names one of the organisation's (enabled or not); without a
// default shift, the organisation's default (the first enabled one, a marked default first).
Result<std::optional<BundleShift>> resolve_draft_shift(const db::DbPool& pool, std::int32_t org_num,
                                                       const std::optional<BundleGroup>& group) {
    // The answer is passed on as it is: when the named shift is not found, the organisation's
    // default does not step in.
    if (group && group->default_shift_id) return read_bundle_shift(pool, *group->default_shift_id, org_num);
    TRY(auto id, pool.query_opt<std::int64_t>(kSelectDefaultShiftId, org_num));
    if (!id) return std::optional<BundleShift>();
    return read_bundle_shift(pool, *id, org_num);
}

// A mode word after trimming: "monthly", "abnormal_only" and "off" as they are, anything else "daily".
std::string draft_signback_mode(std::string_view given) {
    std::string_view w = text::trim(given);
    if (w == "monthly" || w == "abnormal_only" || w == "off") return std::string(w);
    return "daily";
}

// Edits the group part of the after document in place; a missing key leaves its setting alone. For
// example " off " becomes "off" and turns sign-back off, while "weekly" becomes "daily" and turns
// it on.
void apply_group_changes(Json& group, const Json& changes) {
    if (auto mode = member_text(changes, "signback_mode")) {
        group["signback_mode"] = draft_signback_mode(*mode);
        // Derived from the normalised mode, so flag and mode agree. A require_signback sent in the
        // draft itself is not read.
        group["require_signback"] = group["signback_mode"] != "off";
    }
    if (auto review = member_text(changes, "absent_review_mode"))
        group["absent_review_mode"] = text::trim(*review) == "review" ? "review" : "auto";
}

// Limits each given value to 0 through 720 minutes: 900 becomes 720 and -5 becomes 0. Clamping in
// 64 bits comes before the later read as int32, so a huge number is cut to the limit first. Values
// the draft does not give are not clamped.
void apply_shift_changes(Json& shift, const Json& changes) {
    for (const char* key : kShiftMinuteFields)
        if (auto v = member_integer(changes, key)) shift[key] = std::clamp<std::int64_t>(*v, 0, 720);
}

// Given values replace the draft's unchanged, whatever their type: only the write checks them.
void apply_policy_changes(Json& policy, const Json& changes) {
    // Walking the fixed list instead of the draft's own keys keeps unknown members out of the
    // snapshot. A key given as null is copied as null; a missing key keeps the current value.
    for (const char* key : kPolicyFields)
        if (auto it = changes.find(key); it != changes.end()) policy[key] = *it;
}

// Uses the full count, not the length of the preview. Group A, 2024-05-01 and 40 people give
// 草稿发布至「A」（生效日 2024-05-01 · 影响 40 人）.
std::string default_summary(const std::optional<BundleGroup>& group, const std::string& effective_date,
                            std::int64_t affected) {
    return "草稿发布至「" + (group ? group->name : std::string("全组织")) + "」（生效日 " + effective_date +
           " · 影响 " + std::to_string(affected) + " 人）";
}

// Writes from the after document, so what is saved comes from the same values the answer shows.
// Any failing step returns before the commit.
Result<std::int64_t> apply_draft(const db::DbPool& pool, const auth::ResolvedIdentity& who, const DraftPublishInput& in,
                                 const AwayPolicy& loaded, const Json& before, const Json& after,
                                 const std::string& effective_date, const std::string& summary) {
    // Both keys must exist, since at() throws on a missing one; the caller builds them even when
    // there is no group or shift, with null as the value.
    const Json& group = after.at("group");
    const Json& shift = after.at("shift");
    TRY(db::Tx tx, pool.begin());
    // A group in the document is written even when the draft leaves its fields alone: the
    // unchanged values go back and updated_at moves.
    if (auto id = member_integer(group, "id"); id && *id > 0) {
        TRY_DO(tx.exec(kUpdateGroupSignback, member_bool(group, "require_signback").value_or(true),
                       member_text(group, "signback_mode").value_or("daily"),
                       member_text(group, "absent_review_mode").value_or("auto"), *id, who.org_num));
    }
    // The shift follows the same pattern; 120, 10 and 5 minutes fill in for members that cannot be
    // read as integers.
    if (auto id = member_integer(shift, "id"); id && *id > 0) {
        TRY_DO(tx.exec(kUpdateShiftMinutes, member_int32(shift, "absent_after_minutes").value_or(120),
                       member_int32(shift, "grace_late_minutes").value_or(10),
                       member_int32(shift, "grace_early_minutes").value_or(5), *id, who.org_num));
    }
    // Unlike the group and the shift, the policy is written only when the draft gives policy
    // changes. A value that is not an object is never merged, so the save then works from the
    // rules as loaded.
    if (in.policy_changes) {
        TRY_DO(save_away_policy(tx, who.org_num, policy_from_document(after.at("away_policy"), loaded),
                                AwayPolicyWrite::Rules));
    }
    const std::int64_t target = member_integer(before.at("group"), "id").value_or(0);
    // Inserted in the same transaction, so no published change stands without the before document
    // that a rollback restores from.
    TRY(std::int64_t revision, tx.query_one<std::int64_t>(kInsertBundleRevision, who.org_num, target, effective_date,
                                                          summary, before, after, who.user_id,
                                                          revision_author_name(who)));
    TRY_DO(tx.commit());
    return revision;
}

}  // namespace

// Decodes into a separate record first, so out stays untouched when the body is refused.
bool DraftPublishInput::decode_json(const Json& j, DraftPublishInput& out, json_decode::DecodeError& err) {
    if (!refuse_null_keys(j, {{"preview_only", "a boolean"}}, err)) return false;
    DraftFields f;
    if (!json_decode::decode_record(j, f, err)) return false;
    out.target_group_id = f.target_group_id;
    out.effective_date = std::move(f.effective_date);
    // A missing flag means the draft is applied, not previewed.
    out.preview_only = f.preview_only.value_or(false);
    out.summary = std::move(f.summary);
    out.group_changes = std::move(f.group_changes);
    out.shift_changes = std::move(f.shift_changes);
    out.policy_changes = std::move(f.policy_changes);
    return true;
}

// A preview needs the same permission as a publish, and a read-only account is refused whatever
// its scope or rules.
Result<Json> publish_rules_draft(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                 const DraftPublishInput& in, const Clock& clock) {
    if (who.readonly || (who.scope != 2 && !who.has_rule(auth::kRuleSettings)))
        return std::unexpected(auth::kNoPermission);

    // A blank date such as "  " trims to empty and becomes today by the given clock. The check
    // below covers both cases and runs before any query.
    std::string effective_date = in.effective_date ? text::trimmed(*in.effective_date) : std::string();
    if (effective_date.empty()) effective_date = format_ymd(today_local_date(clock));
    if (!parse_ymd_date(effective_date)) return std::unexpected(kEffectiveDateInvalid);

    std::optional<BundleGroup> group;
    // Only a positive id can end in the 404; a missing, zero or negative one leaves the group
    // empty, which stands for the whole organisation.
    if (in.target_group_id && *in.target_group_id > 0) {
        TRY(group, read_bundle_group(pool, *in.target_group_id, who.org_num));
        if (!group) return std::unexpected(kTargetGroupMissing);
    }
    TRY(AffectedUsers affected, load_affected_users(pool, who.org_num, group));
    TRY(std::optional<BundleShift> shift, resolve_draft_shift(pool, who.org_num, group));
    TRY(AwayPolicy policy, load_away_policy(pool, who.org_num));

    // All three keys are present in every snapshot, with null for a missing group or shift;
    // apply_draft and rollback rely on that shape.
    const Json before{{"group", group ? bundle_group_json(*group) : Json(nullptr)},
                      {"shift", shift ? bundle_shift_json(*shift) : Json(nullptr)},
                      {"away_policy", away_policy_rules_json(policy)}};
    // A full copy, so the merges below cannot reach the before document, which must keep the old
    // values for a rollback.
    Json after = before;
    // Changes to a group or shift that was not found are dropped, as are changes that are not
    // objects; the after document then equals the before document in that part.
    if (in.policy_changes && in.policy_changes->is_object()) apply_policy_changes(after["away_policy"], *in.policy_changes);
    if (group && in.group_changes && in.group_changes->is_object()) apply_group_changes(after["group"], *in.group_changes);
    if (shift && in.shift_changes && in.shift_changes->is_object()) apply_shift_changes(after["shift"], *in.shift_changes);

    Json answer{{"effective_date", effective_date},
                {"affected_user_count", affected.count},
                {"affected_users_preview", affected.preview},
                {"before", before},
                {"after", after}};
    // Returns ahead of every write, so a preview leaves no revision and no audit entry.
    if (in.preview_only) {
        answer["preview_only"] = true;
        return answer;
    }

    std::string summary = in.summary ? text::trimmed(*in.summary) : std::string();
    if (summary.empty()) summary = default_summary(group, effective_date, affected.count);
    TRY(std::int64_t revision, apply_draft(pool, who, in, policy, before, after, effective_date, summary));
    // Reached only once the transaction has committed, so a failed publish leaves no audit entry.
    records::write_audit(pool, who.org_num, who.user_id, "ta.rules.publish_draft", revision);
    answer["ok"] = true;
    answer["revision_id"] = revision;
    return answer;
}

// The session is resolved before the body is read, so a request without a valid one fails first,
// whatever it carries.
Result<http::Response> publish_rules_draft_route(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(DraftPublishInput input, http::read_json<DraftPublishInput>(req));
    TRY(Json answer, publish_rules_draft(pool, who, input, clock));
    return json_response(answer);
}

}  // namespace tessaro::ta
