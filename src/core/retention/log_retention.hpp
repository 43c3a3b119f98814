#pragma once
// What the retention sweep needs of the audit centre's log governance: an organisation's retention
// policy for its log tables, the defaults that the environment gives, and the archive-and-purge step.
//
// The archive-and-purge step belongs to the audit centre's compressed log archives. Until those
// exist, it archives and purges nothing: an organisation's own log rows are kept rather than deleted
// without their archive.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::retention {

struct LogRetentionPolicy {
    std::int32_t audit_days = 365;
    std::int32_t api_days = 90;
    std::int32_t sync_days = 180;
    std::int32_t error_days = 180;
    bool auto_archive_enabled = true;
};

// From RUVODEV_LOG_RETENTION_DAYS (30..1825, default 180): audit logs at least 365 days, API logs at
// most 90, sync and error logs the value itself; automatic archiving on.
LogRetentionPolicy log_retention_days_from_env();

// The organisation's settings over those defaults; audit days then limited to 30..1825, the others to
// 14..1095.
Result<LogRetentionPolicy> load_log_retention_policy(const db::DbPool& pool, std::int32_t org_num);

struct ArchiveOutcome {
    std::int64_t archived = 0;
    std::int64_t purged = 0;
    std::optional<std::string> file;
};

// Archives the organisation's log rows older than the policy allows and (in "expired_purge" mode)
// deletes them; gives the counts and the archive file, or an error text.
std::expected<ArchiveOutcome, std::string> archive_audit_logs(const db::DbPool& pool, std::int32_t org_num,
                                                              const LogRetentionPolicy& policy, std::int32_t actor_id,
                                                              const std::string& actor_name, const std::string& trigger,
                                                              bool expired_purge, bool auto_archive);

}  // namespace tessaro::retention
