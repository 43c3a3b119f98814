/*
 * Decides whether the acting user may go on, and labels rule groups. The require functions start
 * from session_user_extractor, so a missing session or a pending password change is answered
 * before a rule is looked at. On success they return the identity, which the caller can use
 * without another lookup. is_device_administrator judges an identity that is already resolved.
 */
#include "core/auth/permissions.hpp"

#include <utility>

namespace tessaro::auth {

Result<ResolvedIdentity> require_admin_rule(http::Request& req, const db::DbPool& pool, std::int32_t rule) {
    TRY(auto identity, session_user_extractor(req, pool));
    // Both tests must pass: level 2 without the rule is refused, and so is the rule at level 1.
    // Level and rules are folded over all roles, so one role may supply the level and another the
    // rule.
    if (identity.scope != 2 || !identity.has_rule(rule)) return std::unexpected(kNoPermission);
    return identity;
}

Result<ResolvedIdentity> require_audit_permission(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, session_user_extractor(req, pool));
    if (!identity.has_rule(kRuleAudit)) return std::unexpected(kNoPermission);
    return identity;
}

Result<ResolvedIdentity> require_settings_permission(http::Request& req, const db::DbPool& pool) {
    return require_admin_rule(req, pool, kRuleSettings);
}

Result<ResolvedIdentity> require_role_admin_permission(http::Request& req, const db::DbPool& pool) {
    return require_admin_rule(req, pool, kRuleRoles);
}

Result<ResolvedIdentity> require_department_admin_permission(http::Request& req, const db::DbPool& pool) {
    return require_admin_rule(req, pool, kRuleDepartments);
}

Result<ResolvedIdentity> require_package_admin_permission(http::Request& req, const db::DbPool& pool) {
    return require_admin_rule(req, pool, kRulePackages);
}

// A listed id ignores the given title, even an absent one: 22 always gives its fixed label, while
// 11 returns the title as passed, possibly none.
std::optional<std::string> rule_group_label(std::int64_t rule_id, std::optional<std::string> title) {
    switch (rule_id) {
        case 1: return "砺衡考勤";
        case 2: return "考勤工作台";
        case 22: return "考勤设备管理";
        case 29: return "组织与系统管理";
        case 30: return "人员与人脸库管理";
        case 31: return "角色与权限管理";
        case 33: return "系统与第三方集成配置";
        case 34: return "部门架构管理";
        case 35: return "统计与报表管理";
        case 36: return "考勤和工时报表";
        case 37: return "离岗监测与报表";
        case 39: return "审计与合规日志";
        case 61: return "行为审计日志";
        case 495: return "接口流量日志";
        case 496: return "终端固件包管理";
        case 557: return "考勤设备与边缘端";
        default: return title;
    }
}

// One condition is enough, so level 1 with rule 22 passes here although require_admin_rule would
// refuse it.
bool is_device_administrator(const ResolvedIdentity& who) {
    return who.scope == 2 || who.has_rule(kRuleEdgeDevices) || who.has_rule(kRuleDevices) || who.has_rule(kRuleSettings);
}

}  // namespace tessaro::auth
