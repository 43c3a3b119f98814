/*
 * Creates one employee account and supplies the placeholder password that the batch writer uses
 * too. The handler settles whatever needs no transaction first, namely permission, password, text
 * limits and a department reference. Inside one transaction it then picks and checks the
 * department and role, inserts the account, fills in the columns the insert does not know and
 * writes the audit row. After the commit it reloads the record for the answer.
 */
#include <algorithm>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/people/people_rules.hpp"
#include "open_api/people/user_record.hpp"
#include "open_api/people/user_routes.hpp"
#include "open_api/people/user_writes.hpp"
#include "open_api/reference_resolvers.hpp"
#include "open_api/value_helpers.hpp"
#include "records/audit_writer.hpp"
#include "users/account_creation.hpp"
#include "users/account_guards.hpp"
#include "users/common_areas.hpp"
#include "users/org_settings.hpp"

namespace tessaro::open_api::people {

namespace {

constexpr std::string_view kFirstActiveDepartment = R"sql(
SELECT id::int FROM vorn_common.think_department
 WHERE org_num = $1 AND id > 0 AND status = 1
 ORDER BY sort, id
 LIMIT 1)sql";

constexpr std::string_view kLeastPrivilegedRole = R"sql(
SELECT id::int FROM vorn_common.think_auth_group
 WHERE org_num = $1 AND status = 1
 ORDER BY coalesce(view_permissions, 0), sort, id
 LIMIT 1)sql";

// The open-interface columns that the account writer does not know. The platform ids are written only
// for an administrator ($9).
constexpr std::string_view kCompleteAccount = R"sql(
UPDATE vorn_common.think_admin
   SET user_num = CASE WHEN $3 <> '' THEN $3 ELSE user_num END,
       external_id = CASE WHEN $4 <> '' THEN $4 ELSE external_id END,
       extra_json = $5::jsonb,
       disable = CASE WHEN $6 THEN 0 ELSE disable END,
       enter_wechat_id = CASE WHEN $9 THEN coalesce($7, enter_wechat_id) ELSE enter_wechat_id END,
       dingding_id = CASE WHEN $9 THEN coalesce($8, dingding_id) ELSE dingding_id END,
       dingding_unionid = CASE WHEN $9 THEN coalesce($10, dingding_unionid) ELSE dingding_unionid END,
       "flyBook_open_id" = CASE WHEN $9 THEN coalesce($11, "flyBook_open_id") ELSE "flyBook_open_id" END,
       last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

// A setting that names an id: digits alone, above 0.
std::optional<std::int32_t> positive_setting(const Result<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    std::int32_t id = 0;
    std::string err;
    for (char c : *value)
        if (c < '0' || c > '9') return std::nullopt;
    // Digits alone can still exceed 32 bits, so the result of the parse has to be tested as well.
    if (!http::text_parse::parse_integer(*value, id, err) || id <= 0) return std::nullopt;
    return id;
}

// Treats 0 and negative ids like absent ones, which lets the handler chain its sources one after
// another.
std::optional<std::int32_t> positive(std::optional<std::int32_t> v) {
    if (v && *v > 0) return v;
    return std::nullopt;
}

}  // namespace

// Fills the hash column for an account created without a password. The text is a fixed marker and
// random hex, not the hash of any password.
std::string unusable_password() { return "!sync:" + encoding::new_uuid_v4_hex(); }

// The configured department wins over the first active one. Its state is not looked at here, so
// the caller has to run require_active_department on the result.
std::optional<std::int32_t> default_department_in(db::Executor& tx, std::int32_t org) {
    if (auto id = positive_setting(users::read_config_value(tx, org, "default_department"))) return id;
    auto first = tx.query_opt<std::int32_t>(kFirstActiveDepartment, org);
    if (first && *first) return **first;
    return std::nullopt;
}

// Works like the department default: the setting first, then the active role with the lowest
// view_permissions.
std::optional<std::int32_t> default_role_in(db::Executor& tx, std::int32_t org) {
    if (auto id = positive_setting(users::read_config_value(tx, org, "default_group"))) return id;
    auto first = tx.query_opt<std::int32_t>(kLeastPrivilegedRole, org);
    if (first && *first) return **first;
    return std::nullopt;
}

OpenResult<OpenAnswer> create_open_user_body(const OpenCall& call, OpenCreateUserInput input) {
    auth::ResolvedIdentity identity = acting_identity(call);
    TRY_DO(check_user_manager(identity));
    const std::int32_t org = call.key.org_num;
    const db::DbPool& pool = call.key.pool;

    std::string password;
    bool initial = false;
    // A password of blanks alone counts as not given. A real one is hashed before the transaction
    // opens, so that work holds no transaction open.
    if (std::string given = text::trimmed(input.password.value_or("")); !given.empty()) {
        TRY(password, open_user_result(users::hash_initial_password(std::move(given)), "INVALID_PARAMS"));
        // Becomes must_change_password below: an account with a password chosen by the caller has
        // to replace it, one with the placeholder does not.
        initial = true;
    } else {
        password = unusable_password();
    }
    auto wecom = trim_text(input.wecom_userid);
    auto dingtalk = trim_text(input.dingtalk_userid);
    auto unionid = trim_text(input.dingtalk_unionid);
    auto feishu = trim_text(input.feishu_open_id);
    // Measured after trimming, so surrounding spaces do not count towards the 128 characters.
    if (exceeds_128_chars(wecom) || exceeds_128_chars(dingtalk) || exceeds_128_chars(unionid) || exceeds_128_chars(feishu))
        return std::unexpected(open_failure(400, "INVALID_PARAMS", "外部平台账号长度不能超过 128 个字符"));
    TRY(auto extra, validate_extra_json(input.extra_json));
    std::string extra_text = default_extra_json_text(extra);
    std::string employee_no = text::trimmed(input.employee_no.value_or(""));
    std::string external = text::trimmed(input.external_id.value_or(""));
    if (text::char_count(employee_no) > 64 || text::char_count(external) > 128)
        return std::unexpected(open_failure(400, "INVALID_PARAMS", "employee_no 或 external_id 超过长度限制"));
    std::optional<std::int32_t> referenced;
    if (!input.department_id) {
        if (std::string ref = text::trimmed(input.department_external_id.value_or("")); !ref.empty()) {
            // Runs on the pool ahead of the transaction, and an unresolved reference ends the
            // request instead of falling back to the default department.
            TRY(referenced, resolve_department_ref(pool, org, DepartmentRef{.external_id = ref}));
        }
    }

    auto tx = pool.begin();
    if (!tx) return std::unexpected(open_failure(500, "DB_ERROR", "开启事务失败"));
    // The sources are tried in order: the given id, the resolved reference, the organisation's
    // default. A department_id of 0 therefore ends up at the default.
    std::optional<std::int32_t> department = positive(input.department_id);
    if (!department) department = positive(referenced);
    if (!department) department = default_department_in(*tx, org);
    if (!department) return std::unexpected(open_failure(400, "DEPARTMENT_REQUIRED", "请传入有效的 department_id"));
    std::optional<std::int32_t> role = positive(input.role_id);
    if (!role) role = default_role_in(*tx, org);
    if (!role) return std::unexpected(open_failure(400, "ROLE_REQUIRED", "请传入有效的 role_id"));
    // Department and role are checked whichever source they came from, so a configured default
    // that is no longer active is refused rather than replaced.
    TRY_DO(open_user_result(users::require_active_department(*tx, identity, *department)));
    TRY_DO(open_user_result(users::check_assignable_role(*tx, identity, *role)));
    std::vector<std::int32_t> areas;
    // When neither list is sent, the account starts with no common areas and the resolver is not
    // called.
    if (input.common_area_ids || input.common_area_public_ids) {
        TRY(areas, open_user_result(users::resolve_common_area_ids(*tx, org, input.common_area_ids,
                                                                   input.common_area_public_ids),
                                    "INVALID_PARAMS"));
    }
    users::NewAccount account{
        .oid = identity.oid,
        .username = input.username,
        .real_name = input.real_name,
        .nickname = input.nickname.value_or(input.real_name),
        .password_hash = password,
        .card = input.card.value_or(""),
        .phone = input.phone.value_or(""),
        .email = input.email.value_or(""),
        .english_name = input.english_name.value_or(""),
        .common_area_ids = areas,
        .org_num = org,
        .department_id = *department,
        .role_id = *role,
        .must_change_password = initial,
    };
    TRY(std::int32_t id, open_user_result(users::create_user(*tx, account, "登录账号已被使用"), "USER_CREATE_FAILED"));
    auto word = trim_lowercase_text(input.status);
    // These are the words parse_user_status reads as off. Any other word, or none, leaves the
    // state that the insert gave.
    bool disabled = word && (*word == "left" || *word == "disabled" || *word == "inactive");
    // The values follow the placeholder numbers, not the order of the columns: the administrator
    // flag is $9, between the DingTalk id $8 and the union id $10. Moving one shifts the meaning
    // of those after it.
    auto completed = tx->exec(kCompleteAccount, id, org, employee_no, external, extra_text, disabled, wecom, dingtalk,
                              identity.scope == 2, unionid, feishu);
    if (!completed)
        return std::unexpected(open_failure(409, "EXTERNAL_ID_CONFLICT", "保存工号或外部标识失败（可能 external_id 重复）"));
    // Written before the commit, so if the audit row fails the function returns without committing
    // the account.
    TRY_DO(step(records::write_audit(*tx, org, identity.user_id, "users.create", id), "写入审计日志失败"));
    if (!tx->commit()) return std::unexpected(open_failure(500, "DB_ERROR", "提交新建员工失败"));

    // Read through the pool, so it has to follow the commit to see the new row. If no record comes
    // back, the answer still names the id.
    TRY(auto record, load_open_user(pool, org, id));
    return OpenAnswer{201, Json{{"ok", true}, {"user", id_json_object(std::move(record), id)}}};
}

}  // namespace tessaro::open_api::people
