/*
 * Changes the given fields of one employee and answers with the fresh record. References, lengths
 * and the caller's right are checked before the transaction opens; inside it come the locks, the
 * checks that need the current role and status, one update statement, and the follow-up work on
 * face revisions, sessions and the audit log. Callers editing their own account skip the
 * management lock and cannot change their own role or status. An absent field travels as null down
 * to the update, where it keeps the stored column.
 */
#include "core/text.hpp"
#include "lcd_face/face_store.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/people/people_rules.hpp"
#include "open_api/people/user_record.hpp"
#include "open_api/people/user_routes.hpp"
#include "open_api/reference_resolvers.hpp"
#include "open_api/value_helpers.hpp"
#include "records/audit_writer.hpp"
#include "roles/administrators.hpp"
#include "users/account_guards.hpp"
#include "users/account_sessions.hpp"
#include "users/common_areas.hpp"

namespace tessaro::open_api::people {

namespace {

// The three columns are unpacked in this order after the query. The row lock keeps them current
// until the commit, so the comparisons with the requested role and status stay valid.
constexpr std::string_view kLockTarget = R"sql(
SELECT coalesce(groupid, 0)::int, coalesce(default_code, 0)::int, coalesce(disable, 0)::int
  FROM vorn_common.think_admin
 WHERE id = $1 AND org_num = $2 AND is_delete = 0
   FOR UPDATE)sql";

// Absent values keep the stored column.
constexpr std::string_view kUpdateAccount = R"sql(
UPDATE vorn_common.think_admin
   SET real_name = coalesce($3, real_name), nickname = coalesce($4, nickname), phone = coalesce($5, phone),
       email = coalesce($6, email), card = coalesce($7, card), "englishName" = coalesce($8, "englishName"),
       department_id = coalesce($9, department_id), groupid = coalesce($10, groupid),
       disable = coalesce($11, disable), enter_wechat_id = coalesce($12, enter_wechat_id),
       dingding_id = coalesce($13, dingding_id), dingding_unionid = coalesce($14, dingding_unionid),
       "flyBook_open_id" = coalesce($15, "flyBook_open_id"), common_area_ids = coalesce($16::int[], common_area_ids),
       user_num = coalesce($17, user_num), external_id = coalesce($18, external_id),
       extra_json = coalesce($19::jsonb, extra_json), last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2 AND is_delete = 0)sql";

OpenFailure invalid_fields() { return open_failure(400, "INVALID_PARAMS", "员工字段格式不正确或超过长度限制"); }

}  // namespace

OpenResult<OpenAnswer> update_open_user_body(const OpenCall& call, std::string ref, OpenUpdateUserInput input) {
    auth::ResolvedIdentity identity = acting_identity(call);
    const std::int32_t org = call.key.org_num;
    const db::DbPool& pool = call.key.pool;

    TRY(std::int32_t target, resolve_user_ref(pool, org, UserRef{.text = ref}));
    TRY(auto extra, validate_extra_json(input.extra_json));
    auto employee_no = trim_text(input.employee_no);
    auto external = trim_text(input.external_id);
    if (exceeds_64_chars(employee_no) || exceeds_128_chars(external))
        return std::unexpected(open_failure(400, "INVALID_PARAMS", "employee_no 或 external_id 超过长度限制"));
    std::optional<bool> enable = parse_user_status(input.enabled, input.status);
    std::optional<std::int32_t> department = input.department_id;
    // department_id wins when both forms are given. The external id is looked up only without it,
    // and a blank one counts as absent.
    if (!department) {
        if (std::string text = text::trimmed(input.department_external_id.value_or("")); !text.empty()) {
            TRY(department, resolve_department_ref(pool, org, DepartmentRef{.external_id = text}));
        }
    }
    const bool self = target == identity.user_id;
    const bool administrator = identity.scope == 2;
    bool platform_given = input.wecom_userid || input.dingtalk_userid || input.dingtalk_unionid || input.feishu_open_id;
    // These tests ask whether a value was given, not what it is, so enable holding false still
    // counts. Callers who change only their own names, phone, email, card, extra_json or common
    // areas need no management right.
    bool needs_right = !self || department || enable || input.role_id || employee_no || external || platform_given;
    if (needs_right) {
        TRY_DO(check_user_manager(identity));
    }

    auto real_name = trim_text(input.real_name);
    auto nickname = trim_text(input.nickname);
    auto phone = trim_text(input.phone);
    auto email = trim_text(input.email);
    auto card = trim_text(input.card);
    auto english_name = trim_text(input.english_name);
    if (empty_or_over_1000_chars(real_name) || exceeds_1000_chars(nickname) || exceeds_20_chars(phone) ||
        exceeds_75_chars(email) || exceeds_255_chars(card) || exceeds_1000_chars(english_name))
        return std::unexpected(invalid_fields());
    std::optional<std::string> wecom, dingtalk, unionid, feishu;
    // For callers without scope 2 the four platform ids stay null, so the update keeps the stored
    // ones and the request goes on without them.
    if (administrator) {
        wecom = trim_text(input.wecom_userid);
        dingtalk = trim_text(input.dingtalk_userid);
        unionid = trim_text(input.dingtalk_unionid);
        feishu = trim_text(input.feishu_open_id);
        if (exceeds_128_chars(wecom) || exceeds_128_chars(dingtalk) || exceeds_128_chars(unionid) ||
            exceeds_128_chars(feishu))
            return std::unexpected(invalid_fields());
    }

    auto tx = pool.begin();
    if (!tx) return std::unexpected(open_failure(500, "DB_ERROR", "开启事务失败"));
    // Switching an account off may leave the organisation without an administrator: the
    // organisation's administrator lock comes before any row lock, as in every such change.
    if (enable && !*enable && !self) {
        TRY_DO(open_user_result(roles::lock_org_administrators(*tx, org), "CONFLICT"));
    }
    // Callers editing themselves skip this lock; kLockTarget below locks the row in both cases.
    if (!self) {
        TRY_DO(open_user_result(users::lock_managed_user(*tx, identity, target)));
    }
    auto locked = tx->query_opt<std::int32_t, std::int32_t, std::int32_t>(kLockTarget, target, org);
    if (!locked) return std::unexpected(open_failure(500, "DB_ERROR", "查询员工失败"));
    if (!*locked) return std::unexpected(open_failure(404, "USER_NOT_FOUND", "未在本组织找到指定员工"));
    auto [current_role, builtin_marker, current_disable] = **locked;
    const bool builtin = builtin_marker != 0;

    if (department) {
        TRY_DO(open_user_result(users::require_active_department(*tx, identity, *department)));
    }
    bool sign_out = false;
    if (input.role_id) {
        // Stands before the comparison, so naming a role for one's own or a built-in account is
        // refused even when it equals the current one.
        if (self || builtin) return std::unexpected(open_failure(403, "FORBIDDEN", "不允许修改当前账号的角色"));
        // Sending the current role again is no change: it needs no assignment check and ends no
        // session.
        if (*input.role_id != current_role) {
            TRY_DO(open_user_result(users::check_assignable_role(*tx, identity, *input.role_id)));
            sign_out = true;
        }
    }
    if (enable) {
        if (self || builtin) return std::unexpected(open_failure(403, "FORBIDDEN", "不允许修改当前账号的启停状态"));
        // In the disable column 0 means switched off. An account going from 1 to 0 passes the
        // removal guard and loses its sessions; one already at 0 skips both, so repeating the
        // request does no further work.
        if (!*enable && current_disable != 0) {
            TRY_DO(open_user_result(users::guard_user_removal(*tx, org, {target}, false), "CONFLICT"));
            sign_out = true;
        }
    }
    // Stays null when neither list is given, which keeps the stored areas. The lists are resolved
    // inside the transaction, within the organisation.
    std::optional<std::vector<std::int32_t>> areas;
    if (input.common_area_ids || input.common_area_public_ids) {
        TRY(areas, open_user_result(users::resolve_common_area_ids(*tx, org, input.common_area_ids,
                                                                   input.common_area_public_ids),
                                    "INVALID_PARAMS"));
    }
    std::optional<std::int32_t> disable;
    // The column reads opposite to its name: enabling stores 1 and disabling stores 0, matching
    // the select, which treats disable = 1 as enabled.
    if (enable) disable = *enable ? 1 : 0;
    // The arguments fill $1 to $19 in order, and many are optional texts, so a swapped pair would
    // compile and write to the wrong column. Null keeps the column, whereas an empty text that
    // gets this far is not null and replaces what is stored.
    auto updated = tx->exec(kUpdateAccount, target, org, real_name, nickname, phone, email, card, english_name,
                            department, input.role_id, disable, wecom, dingtalk, unionid, feishu, areas, employee_no,
                            external, extra);
    if (!updated)
        return std::unexpected(open_failure(409, "USER_UPDATE_FAILED", "更新员工资料失败（可能 external_id 重复）"));
    // The face library shows a disabled account's face as deleted: its revision moves with the account.
    if (disable && *disable != current_disable) {
        TRY_DO(step(lcd_face::bump_face_revisions(*tx, org, {target}), "更新人脸版本失败"));
    }
    // Set only by a real role change or by switching off an enabled account, so ordinary profile
    // edits leave the employee signed in. It runs before the commit, so the sessions end together
    // with the change.
    if (sign_out) {
        if (!users::sign_out_accounts(*tx, {target}))
            return std::unexpected(open_failure(500, "DB_ERROR", "清理登录会话失败"));
    }
    TRY_DO(step(records::write_audit(*tx, org, identity.user_id, "users.profile", target), "写入审计日志失败"));
    if (!tx->commit()) return std::unexpected(open_failure(500, "DB_ERROR", "提交员工更新失败"));

    // Read through the pool after the commit, so the answer shows the stored state, including
    // columns the request left alone. An error from here on does not undo the update.
    TRY(auto record, load_open_user(pool, org, target));
    return OpenAnswer{200, Json{{"ok", true}, {"org_num", org}, {"user", id_json_object(std::move(record), target)}}};
}

}  // namespace tessaro::open_api::people
