/*
 * Builds an organisation's log retention policy in layers: defaults derived from one environment
 * value, then the organisation's stored settings, then fixed limits on the result. Unusable text
 * at either layer is skipped, leaving the value from the layer below, while a failed query is
 * returned as an error.
 */
#include "core/retention/log_retention.hpp"

#include <algorithm>

#include "core/env.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::retention {

namespace {

// DISTINCT ON keeps the first row of each name, and the descending id makes that the newest one;
// the sort must therefore begin with name.
constexpr std::string_view kPolicySettings =
    "SELECT DISTINCT ON (name) name, value FROM vorn_common.think_config\n"
    " WHERE org_num = $1 AND name IN ('log_audit_retention_days', 'log_api_retention_days',\n"
    "                                 'log_sync_retention_days', 'log_error_retention_days',\n"
    "                                 'log_auto_archive_enabled')\n"
    " ORDER BY name, id DESC";

std::optional<std::int32_t> parse_days(std::string_view text) {
    std::int32_t n = 0;
    std::string err;
    // The parser's error text is dropped, as callers treat unreadable text as not set.
    if (!http::text_parse::parse_integer(text::trim(text), n, err)) return std::nullopt;
    return n;
}

std::optional<bool> parse_switch(std::string_view text) {
    std::string v = text::to_lower_ascii(text::trim(text));
    if (v == "1" || v == "true" || v == "on" || v == "yes") return true;
    if (v == "0" || v == "false" || v == "off" || v == "no") return false;
    // Unknown words give none rather than false, so a typing error cannot turn archiving off.
    return std::nullopt;
}

}  // namespace

LogRetentionPolicy log_retention_days_from_env() {
    // One number drives all four periods: 60 gives audit 365 and 60 for the others; 400 gives
    // audit 400, API 90, sync and error 400. A number out of range is clamped, not ignored, so 10
    // counts as 30.
    std::int32_t d = 180;
    if (auto v = env::text("RUVODEV_LOG_RETENTION_DAYS"))
        if (auto n = parse_days(*v)) d = std::clamp(*n, 30, 1825);
    LogRetentionPolicy p;
    p.audit_days = std::max(d, 365);
    p.api_days = std::min(d, 90);
    p.sync_days = d;
    p.error_days = d;
    p.auto_archive_enabled = true;
    return p;
}

Result<LogRetentionPolicy> load_log_retention_policy(const db::DbPool& pool, std::int32_t org_num) {
    LogRetentionPolicy p = log_retention_days_from_env();
    TRY(auto rows, pool.query<std::string, std::optional<std::string>>(kPolicySettings, org_num));
    for (const auto& [name, value] : rows) {
        // A null value keeps the default from the environment.
        if (!value) continue;
        if (name == "log_auto_archive_enabled") {
            if (auto on = parse_switch(*value)) p.auto_archive_enabled = *on;
            continue;
        }
        auto days = parse_days(*value);
        if (!days) continue;
        if (name == "log_audit_retention_days") p.audit_days = *days;
        if (name == "log_api_retention_days") p.api_days = *days;
        if (name == "log_sync_retention_days") p.sync_days = *days;
        if (name == "log_error_retention_days") p.error_days = *days;
    }
    // Applied last, so it bounds defaults and stored values alike: a stored 0 becomes 30 audit
    // days or 14 for the others, and an environment value of 1825 is cut to 1095 for sync and
    // error logs.
    p.audit_days = std::clamp(p.audit_days, 30, 1825);
    p.api_days = std::clamp(p.api_days, 14, 1095);
    p.sync_days = std::clamp(p.sync_days, 14, 1095);
    p.error_days = std::clamp(p.error_days, 14, 1095);
    return p;
}

std::expected<ArchiveOutcome, std::string> archive_audit_logs(const db::DbPool&, std::int32_t,
                                                              const LogRetentionPolicy&, std::int32_t,
                                                              const std::string&, const std::string&, bool, bool) {
    return ArchiveOutcome{};
}

}  // namespace tessaro::retention
