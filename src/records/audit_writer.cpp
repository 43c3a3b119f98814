/*
 * Writes one audit row per call, with severity and category derived from the action name. Both
 * overloads share insert_audit: given a transaction, a failure goes back to the caller; given the
 * pool, it is dropped and the caller is not told.
 */
#include "records/audit_writer.hpp"

#include "records/audit_classification.hpp"

namespace tessaro::records {

namespace {

// The status is fixed to 'ok'; severity is $5 and category $6, although the columns stand apart.
constexpr std::string_view kInsertAudit =
    "INSERT INTO ruvodev_native.audit(org,actor,action,resource_id,severity,status,category)\n"
    "         VALUES($1::int4,$2::int4,$3::text,$4::int8,$5::text,'ok',$6::text)";

template <class Target>
auto insert_audit(Target& target, std::int32_t org, std::int32_t actor, std::string_view action,
                  std::int64_t resource_id) {
    // Classification trims its own view; the action is stored as passed.
    AuditClassification c = classify_audit_action(action);
    return target.exec(kInsertAudit, org, actor, action, resource_id, c.severity, c.category);
}

}  // namespace

Result<void> write_audit(db::Executor& tx, std::int32_t org, std::int32_t actor, std::string_view action,
                         std::int64_t resource_id) {
    auto done = insert_audit(tx, org, actor, action, resource_id);
    if (!done) return std::unexpected(Failure(done.error()));
    return {};
}

void write_audit(const db::DbPool& pool, std::int32_t org, std::int32_t actor, std::string_view action,
                 std::int64_t resource_id) {
    (void)insert_audit(pool, org, actor, action, resource_id);
}

}  // namespace tessaro::records
