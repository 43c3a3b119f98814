/*
 * Puts back the rules that a stored revision recorded as its before snapshot. The revision is read
 * within the caller's organisation, its snapshot parsed, and its kind picks the restore: the away
 * policy, one group, or a bundle of group, shift and policy. Each restore reads the current values
 * before overwriting them and records them in a new revision, with the restored snapshot as its
 * after side. A bundle does its writes and its revision in one transaction; the other two kinds
 * save first and then try to record.
 */
#include "ta_punches/rules_publish/revision_rollback.hpp"

#include <string>
#include <tuple>

#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/rules_publish/rule_revisions.hpp"
#include "ta_punches/rules_publish/rule_snapshots.hpp"
#include "ta_shifts/mod/group_settings.hpp"

namespace tessaro::ta {

namespace {

// The snapshot is fetched as text and parsed by the caller. The organisation filter makes another
// organisation's revision look missing.
constexpr std::string_view kSelectRevision = R"sql(
SELECT scope_kind, target_id, summary, before_json::text
FROM attendance_native.rule_revisions
WHERE id = $1::int8 AND org_num = $2::int4
)sql";

// Each column takes the snapshot's member when it has one and keeps its value otherwise. A default
// shift counts only while it is one of the organisation's own: a group never takes another
// organisation's shift back, which its create and update refuse as well.
constexpr std::string_view kRestoreGroupRule = R"sql(
UPDATE attendance_native.attendance_groups
SET default_shift_id = coalesce((SELECT s.id FROM attendance_native.shifts s WHERE s.id = $1::int8 AND s.org_num = $8::int4),
                                default_shift_id),
    workdays = coalesce($2::int4[], workdays),
    skip_holidays = coalesce($3::bool, skip_holidays), require_signback = coalesce($4::bool, require_signback),
    signback_mode = coalesce($5, signback_mode), absent_review_mode = coalesce($6, absent_review_mode),
    updated_at = now()
WHERE id = $7::int8 AND org_num = $8::int4
)sql";

// Restores just the three columns a published draft can change in a group. A null parameter keeps
// the stored value, so a partial snapshot resets nothing it does not mention.
constexpr std::string_view kRestoreGroupSignback = R"sql(
UPDATE attendance_native.attendance_groups
SET require_signback = coalesce($1::bool, require_signback), signback_mode = coalesce($2, signback_mode),
    absent_review_mode = coalesce($3, absent_review_mode), updated_at = now()
WHERE id = $4::int8 AND org_num = $5::int4
)sql";

constexpr std::string_view kRestoreShiftMinutes = R"sql(
UPDATE attendance_native.shifts
SET absent_after_minutes = coalesce($1::int4, absent_after_minutes),
    grace_late_minutes = coalesce($2::int4, grace_late_minutes),
    grace_early_minutes = coalesce($3::int4, grace_early_minutes), updated_at = now()
WHERE id = $4::int8 AND org_num = $5::int4
)sql";

// Stored with the same kind as a publish, so a rollback can itself be rolled back: its before side
// holds the values it replaced.
constexpr std::string_view kInsertBundleRollback = R"sql(
INSERT INTO attendance_native.rule_revisions
    (org_num, scope_kind, target_id, summary, before_json, after_json, created_by, created_by_name)
VALUES ($1::int4, 'bundle', $2::int8, $3, $4::jsonb, $5::jsonb, $6::int4, $7)
)sql";

constexpr ApiError kRevisionMissing{404, "规则快照版本不存在"};
constexpr ApiError kNothingToRestore{400, "该版本没有可回滚的变更前快照"};
constexpr ApiError kKindNotRestorable{400, "该类型规则快照暂不支持自动回滚"};

// The parts of the stored row that the restores share; the parsed snapshot travels beside it.
struct Revision {
    std::int64_t id = 0;
    std::string kind;
    std::int64_t target_id = 0;
    std::string summary;
};

// Revision 7 with summary "x" and prefix "回滚自版本 #" gives "回滚自版本 #7（x）". Rolling back a rollback
// nests the older summary inside the new one.
std::string rollback_summary(std::string_view prefix, const Revision& r) {
    return std::string(prefix) + std::to_string(r.id) + "（" + r.summary + "）";
}

Result<void> restore_away_policy(const db::DbPool& pool, const auth::ResolvedIdentity& who, const Revision& r,
                                 const Json& snapshot) {
    // Must come before the save: it is passed along when the snapshot is turned into a policy, and
    // it becomes the before side of the new revision.
    TRY(AwayPolicy current, load_away_policy(pool, who.org_num));
    // An organisation without a stored policy keeps none.
    TRY_DO(save_away_policy(pool, who.org_num, policy_from_document(snapshot, current),
                            AwayPolicyWrite::RulesOfStoredRow));
    // Recorded on a best-effort basis: the restored policy stands without its revision.
    (void)insert_rule_revision(pool, who.org_num, "away_policy", 0, rollback_summary("回滚自版本 #", r),
                               away_policy_rules_json(current), snapshot, who);
    return {};
}

Result<void> restore_group(const db::DbPool& pool, const auth::ResolvedIdentity& who, const Revision& r,
                           const Json& snapshot) {
    TRY(std::optional<GroupRuleValues> current, read_group_rule_values(pool, r.target_id, who.org_num));
    // Read ahead of the update so that it holds the replaced values. A group that is not found
    // gives an empty object, which a later rollback refuses as nothing to restore.
    Json before = read_group_rule_json(current).value_or(Json::object());
    // Members the snapshot lacks arrive as null and leave their columns as they are.
    TRY_DO(pool.exec(kRestoreGroupRule, member_integer(snapshot, "default_shift_id"),
                     member_int_list(snapshot, "workdays"), member_bool(snapshot, "skip_holidays"),
                     member_signback_flag(snapshot), member_text(snapshot, "signback_mode"),
                     member_text(snapshot, "absent_review_mode"), r.target_id, who.org_num));
    (void)insert_rule_revision(pool, who.org_num, "group", r.target_id, rollback_summary("回滚考勤组设置自版本 #", r),
                               before, snapshot, who);
    return {};
}

// Restores the parts the snapshot holds as objects and skips the rest. The writes share one
// transaction, so a failure in any part returns before the commit and no part is restored alone.
Result<void> restore_bundle(const db::DbPool& pool, const auth::ResolvedIdentity& who, const Revision& r,
                            const Json& snapshot) {
    TRY(AwayPolicy current_policy, load_away_policy(pool, who.org_num));
    // Group and shift stay null unless found below, and a later rollback of this revision skips
    // null parts.
    Json before{{"group", nullptr}, {"shift", nullptr}, {"away_policy", away_policy_rules_json(current_policy)}};

    TRY(db::Tx tx, pool.begin());
    // A missing key reads as null, so it is skipped just like a stored null. The reference keeps
    // the temporary alive for the whole if statement.
    if (const Json& group = snapshot.value("group", Json()); group.is_object()) {
        // Falls back to the revision's target when the snapshot has no id. A publish for the whole
        // organisation stores 0 there, which the next check skips.
        const std::int64_t group_id = member_integer(group, "id").value_or(r.target_id);
        if (group_id > 0) {
            // Read through the transaction and before the update, so the new revision records what
            // this rollback replaces.
            TRY(std::optional<BundleGroup> current, read_bundle_group(tx, group_id, who.org_num));
            if (current) before["group"] = bundle_group_json(*current);
            TRY_DO(tx.exec(kRestoreGroupSignback, member_signback_flag(group), member_text(group, "signback_mode"),
                           member_text(group, "absent_review_mode"), group_id, who.org_num));
        }
    }
    if (const Json& shift = snapshot.value("shift", Json()); shift.is_object()) {
        // No fallback here: the revision's target names a group, so a shift without its own id
        // cannot be identified and is left alone.
        if (auto shift_id = member_integer(shift, "id"); shift_id && *shift_id >= 1) {
            TRY(std::optional<BundleShift> current, read_bundle_shift(tx, *shift_id, who.org_num));
            if (current) before["shift"] = bundle_shift_json(*current);
            TRY_DO(tx.exec(kRestoreShiftMinutes, member_int32(shift, "absent_after_minutes"),
                           member_int32(shift, "grace_late_minutes"), member_int32(shift, "grace_early_minutes"),
                           *shift_id, who.org_num));
        }
    }
    if (const Json& policy = snapshot.value("away_policy", Json()); policy.is_object()) {
        TRY_DO(save_away_policy(tx, who.org_num, policy_from_document(policy, current_policy),
                                AwayPolicyWrite::RulesOfStoredRow));
    }
    // The sides swap: the old before snapshot becomes the after side. Unlike in the other two
    // restores, a failed insert here fails the whole rollback.
    TRY_DO(tx.exec(kInsertBundleRollback, who.org_num, r.target_id, rollback_summary("回滚完整规则包自版本 #", r),
                   before, snapshot, who.user_id, revision_author_name(who)));
    TRY_DO(tx.commit());
    return {};
}

}  // namespace

std::optional<Json> read_group_rule_json(const std::optional<GroupRuleValues>& row) {
    if (!row) return std::nullopt;
    return group_rule_json(*row);
}

// Refusals come in order: permission, missing revision, unusable snapshot, unsupported kind. None
// of them has written anything.
Result<Json> rollback_rule_revision(const db::DbPool& pool, const auth::ResolvedIdentity& who, std::int64_t id) {
    if (who.readonly || (who.scope != 2 && !who.has_rule(auth::kRuleSettings)))
        return std::unexpected(auth::kNoPermission);
    TRY(auto row, (pool.query_opt<std::string, std::int64_t, std::string, std::string>(kSelectRevision, id,
                                                                                       who.org_num)));
    if (!row) return std::unexpected(kRevisionMissing);
    // The names are references into the row; kind and summary are moved out next and must be read
    // from r afterwards.
    auto& [kind, target, summary, before_text] = *row;
    Revision r{id, std::move(kind), target, std::move(summary)};
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // ends in the 400 below. An empty object is refused too, since it would restore nothing.
    Json snapshot = Json::parse(before_text, nullptr, false);
    if (!snapshot.is_object() || snapshot.empty()) return std::unexpected(kNothingToRestore);

    if (r.kind == "away_policy") {
        TRY_DO(restore_away_policy(pool, who, r, snapshot));
    } else if (r.kind == "group") {
        TRY_DO(restore_group(pool, who, r, snapshot));
    } else if (r.kind == "bundle") {
        TRY_DO(restore_bundle(pool, who, r, snapshot));
    } else {
        return std::unexpected(kKindNotRestorable);
    }
    // Records the id of the revision rolled back, not of the new one, and only after the restore
    // has succeeded.
    records::write_audit(pool, who.org_num, who.user_id, "ta.rules.rollback", id);
    return Json{{"ok", true}, {"rolled_back_id", id}};
}

Result<http::Response> rollback_rule_revision_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(Json answer, rollback_rule_revision(pool, who, id));
    return json_response(answer);
}

}  // namespace tessaro::ta
