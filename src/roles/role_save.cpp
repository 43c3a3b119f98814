/*
 * Creates or updates a role from a submitted form. save_role first checks title and rules without
 * the database, then opens a transaction, reads the caller's authority, locks the role when there
 * is one, and fills the form's gaps from that stored copy. For a new role the copy is a default
 * RoleSnapshot, so both cases share the same checks and part only at the writes. Errors return
 * before the commit at the end, and the two routes differ only in passing a role id or none.
 */
#include "roles/role_save.hpp"

#include <algorithm>
#include <iterator>

#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "roles/role_guard.hpp"

namespace tessaro::roles {

namespace {

constexpr ApiError kNoRules{400, "请选择至少一项菜单权限"};
constexpr ApiError kRuleUnavailable{400, "所选权限已不可用"};
constexpr ApiError kTitleTaken{409, "同一组织内已有同名角色"};
constexpr ApiError kNoDepartments{400, "请选择至少一个可管理部门"};
constexpr ApiError kDepartmentUnavailable{400, "所选部门已停用或不可用"};

// The title limit counts characters, while the preset limit counts bytes: in UTF-8, 13 Chinese
// characters of three bytes each make 39 bytes and fit, 14 make 42 and do not.
constexpr std::size_t kMaxTitleChars = 100;
constexpr std::size_t kMaxPresetBytes = 40;

constexpr std::string_view kCountActiveRules =
    "SELECT count(*) FROM vorn_common.think_auth_rule WHERE id=ANY($1::int[]) AND org_num IN ($2,999999) AND status=1";

// For a new role $3 is NULL, and IS DISTINCT FROM then holds for every stored id, so all titles
// are compared. A plain <> would yield NULL and find no duplicate. On update it leaves out the
// role's own row.
constexpr std::string_view kTitleExists =
    "SELECT EXISTS(SELECT 1 FROM vorn_common.think_auth_group WHERE org_num=$1 AND lower(trim(title))=lower($2) AND id "
    "IS DISTINCT FROM $3)";

// The chosen departments stay share-locked so that nobody disables them before the save commits.
constexpr std::string_view kLockDepartments =
    "SELECT id FROM vorn_common.think_department WHERE id=ANY($1) AND id>0 AND org_num=$2 AND status=1 FOR SHARE";

// The form's level goes to view_permissions, its view flag to check_auth and its review flag to
// audit_auth. Status is not set here, so saving a disabled role does not enable it.
constexpr std::string_view kUpdateRole =
    "UPDATE vorn_common.think_auth_group SET title=$1,rules=$2,sort=$3,view_permissions=$4,depart_manager=$5,\n"
    "check_auth=$6,audit_auth=$7,update_time=extract(epoch from now())::int WHERE id=$8 AND org_num=$9";

// An update never clears a stored preset label.
constexpr std::string_view kUpsertProfileKeepingLabel =
    "INSERT INTO ruvodev_native.role_profiles (role_id, org_num, preset_kind, readonly, executive_auditor, "
    "hq_admin_viewer) VALUES ($1,$2,$3,$4,$5,$6)\n"
    "ON CONFLICT(role_id) DO UPDATE SET preset_kind=coalesce(excluded.preset_kind,role_profiles.preset_kind),"
    "readonly=excluded.readonly,executive_auditor=excluded.executive_auditor,hq_admin_viewer=excluded.hq_admin_viewer";

constexpr std::string_view kInsertRole =
    "INSERT INTO vorn_common.think_auth_group (org_num, oid, title, sort, rules, status, view_permissions, "
    "depart_manager, check_auth, audit_auth, create_time, update_time)\n"
    "VALUES ($1,$2,$3,$4,$5,1,$6,$7,$8,$9,extract(epoch from now())::int,extract(epoch from now())::int) "
    "RETURNING id::int";

constexpr std::string_view kUpsertProfile =
    "INSERT INTO ruvodev_native.role_profiles (role_id, org_num, preset_kind, readonly, executive_auditor, "
    "hq_admin_viewer) VALUES ($1,$2,$3,$4,$5,$6)\n"
    "ON CONFLICT(role_id) DO UPDATE SET preset_kind=excluded.preset_kind,"
    "readonly=excluded.readonly,executive_auditor=excluded.executive_auditor,hq_admin_viewer=excluded.hq_admin_viewer";

// Covers the form's whole list, not just the additions, so a rule the caller lacks is refused even
// if the role already holds it.
bool all_held(const std::vector<std::int32_t>& rules, const RoleAdminAuthority& authority) {
    return std::all_of(rules.begin(), rules.end(), [&](std::int32_t id) { return authority.rules.contains(id); });
}

// The form's rules that the role does not hold yet; only those must be active rules of the catalogue.
std::vector<std::int32_t> new_rules(const std::vector<std::int32_t>& rules, const std::string& stored) {
    // std::set_difference needs both inputs in ascending order; save_role sorts the form's list
    // before the call. Form rules {3,7,9} against stored rules 3 and 7 leave {9}.
    auto held = auth::parse_rule_ids(stored);
    std::vector<std::int32_t> out;
    std::set_difference(rules.begin(), rules.end(), held.begin(), held.end(), std::back_inserter(out));
    return out;
}

// A blank or overlong label is dropped without an error. On update the profile query then keeps
// the stored label; on creation the role has none.
std::optional<std::string> preset_label(const std::optional<std::string>& form) {
    if (!form) return std::nullopt;
    std::string label = text::trimmed(*form);
    if (label.empty() || label.size() > kMaxPresetBytes) return std::nullopt;
    return label;
}

}  // namespace

Result<std::int32_t> save_role(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                               std::optional<std::int32_t> role_id, const RoleForm& form) {
    std::string title = text::trimmed(form.title);
    if (title.empty() || text::char_count(title) > kMaxTitleChars) return std::unexpected(kCheckInput);
    std::vector<std::int32_t> rules = form.rules;
    auth::sort_unique_ids(rules);
    if (rules.empty()) return std::unexpected(kNoRules);

    TRY(auto tx, pool.begin());
    // This comes before the role is locked, to keep the lock order of all role writes, and it
    // supplies the authority that the checks below compare with.
    TRY(auto authority, load_role_admin_authority(tx, who));
    if (!authority.rules.contains(auth::kRuleRoles) || !all_held(rules, authority))
        return std::unexpected(auth::kNoPermission);

    // A new role starts from nothing: no rules, level 0, no departments, every flag off.
    RoleSnapshot stored;
    if (role_id) {
        TRY(auto locked, lock_editable_role(tx, who, *role_id, form.version, authority));
        stored = std::move(locked);
    }

    auto added = new_rules(rules, stored.rules);
    TRY(auto active, tx.query_one<std::int64_t>(kCountActiveRules, added, who.org_num));
    // The sizes can be compared because the additions hold no repeats: {9,14} with 14 inactive
    // counts 1 against 2 and is refused. When nothing was added, 0 equals 0, so a rule that was
    // switched off after the role got it does not block the save.
    if (active != static_cast<std::int64_t>(added.size())) return std::unexpected(kRuleUnavailable);

    // Asked under the Roles lock, so two saves in one organisation cannot both find the same title
    // free.
    TRY(auto taken, tx.query_one<bool>(kTitleExists, who.org_num, title, role_id));
    if (taken) return std::unexpected(kTitleTaken);

    std::string rules_text = auth::join_id_list(rules);
    // Kept at 64 bits, so an oversized level from the form reaches the range check as sent instead
    // of being narrowed into 0 or 1. Level 2 cannot be given through this path.
    std::int64_t level = form.level.value_or(stored.level);
    if (level != 0 && level != 1) return std::unexpected(auth::kNoPermission);
    std::vector<std::int32_t> departments = form.departments ? *form.departments : auth::parse_id_list(stored.departments);

    bool view = false, review = false;
    // Level 0 drops the departments and both flags whatever the form or the stored role says, so
    // going from level 1 to 0 and back does not bring them back.
    if (level == 0) {
        departments.clear();
    } else {
        view = form.ruvodev_view.value_or(stored.ruvodev_view);
        review = form.ruvodev_review.value_or(stored.ruvodev_review);
        // Turning review on is for administrators who review themselves.
        if (review && !stored.ruvodev_review && !who.audit) return std::unexpected(auth::kNoPermission);
        // Repeats must go before the row count is compared: {5,5,8} becomes {5,8} and needs two
        // locked rows.
        auth::sort_unique_ids(departments);
        if (departments.empty()) return std::unexpected(kNoDepartments);
        TRY(auto found, tx.query<std::int32_t>(kLockDepartments, departments, who.org_num));
        // Ids of zero or below match no row and are refused here too. Departments kept from the
        // stored role are checked as well, so one disabled since the last save blocks this save
        // until the form sends another list.
        if (found.size() < departments.size()) return std::unexpected(kDepartmentUnavailable);
    }
    std::string departments_text = auth::join_id_list(departments);

    // These three flags apply at both levels, unlike the view and review flags.
    bool readonly = form.readonly.value_or(stored.readonly);
    bool executive_auditor = form.executive_auditor.value_or(stored.executive_auditor);
    bool hq_admin_viewer = form.hq_admin_viewer.value_or(stored.hq_admin_viewer);
    std::optional<std::string> preset = preset_label(form.preset_kind);

    std::int32_t id = 0;
    if (role_id) {
        id = *role_id;
        TRY_DO(tx.exec(kUpdateRole, title, rules_text, form.sort, level, departments_text, view ? 1 : 0, review ? 1 : 0,
                       id, who.org_num));
        TRY_DO(tx.exec(kUpsertProfileKeepingLabel, id, who.org_num, preset, readonly, executive_auditor,
                       hq_admin_viewer));
        // Holders sign in again whenever what the role grants changed; a new title, sort or label alone
        // changes nothing they may do. Stored lists not in canonical form count as changed.
        bool grants_changed = stored.rules != rules_text || stored.level != level ||
                              stored.departments != departments_text || stored.ruvodev_view != view ||
                              stored.ruvodev_review != review || stored.readonly != readonly ||
                              stored.executive_auditor != executive_auditor || stored.hq_admin_viewer != hq_admin_viewer;
        if (grants_changed) {
            // Runs in the save's transaction, so the sessions end together with the change of
            // grants or not at all.
            TRY_DO(purge_role_sessions(tx, who.org_num, id));
        }
    } else {
        TRY(auto created, tx.query_one<std::int32_t>(kInsertRole, who.org_num, who.oid, title, form.sort, rules_text, level,
                                                     departments_text, view ? 1 : 0, review ? 1 : 0));
        id = created;
        // A role with every flag off and no label gets no profile row; role_permissions reads a
        // missing row as all flags false. A role just inserted has no holders yet, so no sessions
        // are ended on this path.
        if (readonly || executive_auditor || hq_admin_viewer || preset) {
            TRY_DO(tx.exec(kUpsertProfile, id, who.org_num, preset, readonly, executive_auditor, hq_admin_viewer));
        }
    }

    // Written before the commit, so a failed audit write also stops the role change from being
    // stored.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, role_id ? "roles.update" : "roles.create", id));
    TRY_DO(tx.commit());
    return id;
}

Result<http::Response> create_role_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_role_admin_permission(req, pool));
    TRY(auto form, http::read_json<RoleForm>(req));
    TRY(auto id, save_role(pool, who, std::nullopt, form));
    return json_response(Json{{"id", id}});
}

// The permission check runs before the path id and body are read, so a caller without permission
// gets that refusal even when the input is malformed.
Result<http::Response> update_role_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_role_admin_permission(req, pool));
    TRY(auto role_id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto form, http::read_json<RoleForm>(req));
    TRY(auto id, save_role(pool, who, role_id, form));
    return json_response(Json{{"id", id}});
}

}  // namespace tessaro::roles
