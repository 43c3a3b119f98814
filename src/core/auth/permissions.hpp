#pragma once
// Permission extractors: each resolves the acting identity and tests its role level and permission
// rule before the handler runs, answering 403 "当前账号没有此权限" otherwise. For a write that passed
// the read-only guard the identity tested is the write view, so writes are judged by the roles that
// are not read-only.

#include <cstdint>
#include <optional>
#include <string>

#include "core/auth/identity.hpp"

namespace tessaro::auth {

inline constexpr std::int32_t kRuleAreas = 11;
inline constexpr std::int32_t kRuleDevices = 22;
inline constexpr std::int32_t kRuleUserManagement = 30;
inline constexpr std::int32_t kRuleRoles = 31;
inline constexpr std::int32_t kRuleSettings = 33;
inline constexpr std::int32_t kRuleDepartments = 34;
inline constexpr std::int32_t kRuleStatements = 35;
inline constexpr std::int32_t kRuleReports = 36;
inline constexpr std::int32_t kRuleSignInReports = 37;
inline constexpr std::int32_t kRuleAudit = 61;
inline constexpr std::int32_t kRuleApiLogs = 495;
inline constexpr std::int32_t kRulePackages = 496;
inline constexpr std::int32_t kRuleEdgeDevices = 557;

// Rule 61, whatever the role level.
Result<ResolvedIdentity> require_audit_permission(http::Request& req, const db::DbPool& pool);
// Administrator level (2) and the rule.
Result<ResolvedIdentity> require_settings_permission(http::Request& req, const db::DbPool& pool);
Result<ResolvedIdentity> require_role_admin_permission(http::Request& req, const db::DbPool& pool);
Result<ResolvedIdentity> require_department_admin_permission(http::Request& req, const db::DbPool& pool);
Result<ResolvedIdentity> require_package_admin_permission(http::Request& req, const db::DbPool& pool);

// Administrator level (2) and `rule`, for extractors of other areas.
Result<ResolvedIdentity> require_admin_rule(http::Request& req, const db::DbPool& pool, std::int32_t rule);

// The terminals' administrators: administrator level (2), or the edge devices, devices or settings
// rule. They manage the terminals and review the strangers the terminals capture.
bool is_device_administrator(const ResolvedIdentity& who);

// The fixed label of a top-level rule, else its own title.
std::optional<std::string> rule_group_label(std::int64_t rule_id, std::optional<std::string> title);

}  // namespace tessaro::auth
