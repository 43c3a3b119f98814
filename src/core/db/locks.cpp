/*
 * Turns a LockScope into the statement that takes its PostgreSQL advisory lock, identified by a
 * class number and a second 32-bit key. That key is the organisation, 0, or a hash the server
 * computes. Callers either use acquire_advisory_lock or send the statement in a batch and pass its
 * result to advisory_lock_taken. Class numbers written in the SQL texts repeat those of
 * lock_class, so both must change together.
 */
#include "core/db/locks.hpp"

namespace tessaro::db {

namespace {
// Organisation 7 and "Anna" hash the text "7:anna". Names whose hashes collide merely wait for
// each other.
constexpr std::string_view kLockUsername =
    "SELECT pg_advisory_xact_lock(202704, hashtext($1::text || ':' || lower($2)))";
// The month in shared mode first, then the day.
constexpr std::string_view kLockEmployeeDay =
    "SELECT pg_advisory_xact_lock_shared(202719, hashtext($1::text || ':' || left($3::text, 7))), "
    "pg_advisory_xact_lock(202718, hashtext($1::text || ':' || $2::text || ':' || $3::text))";
// Must use the same class and hashed text as the shared lock in kLockEmployeeDay, where left(...,
// 7) cuts "YYYY-MM-DD" to "YYYY-MM"; otherwise a month and its days would no longer exclude each
// other.
constexpr std::string_view kLockSettlementMonth =
    "SELECT pg_advisory_xact_lock(202719, hashtext($1::text || ':' || $2::text))";
constexpr std::string_view kLockShared = "SELECT pg_advisory_xact_lock_shared($1::int, $2::int)";
constexpr std::string_view kLockExclusive = "SELECT pg_advisory_xact_lock($1::int, $2::int)";
}  // namespace

std::int32_t LockScope::lock_class() const {
    switch (kind) {
        case Kind::Schema: return 202700;
        case Kind::Department: return 202703;
        case Kind::Username: return 202704;
        case Kind::Roles: return 202705;
        case Kind::OrgSettings:
        // Both settings kinds share one class so that shared and exclusive holders conflict.
        case Kind::OrgSettingsShared: return 202707;
        case Kind::Packages: return 202716;
        case Kind::UserCreate: return 202717;
        case Kind::EmployeeDay: return 202718;
        case Kind::SettlementMonth: return 202719;
        case Kind::FaceRevisions: return 202720;
        case Kind::Roster: return 202721;
    }
    return 0;
}

std::int32_t LockScope::second_key() const {
    // These two kinds have one lock for the whole database, whatever the organisation.
    return kind == Kind::Schema || kind == Kind::UserCreate ? 0 : org;
}

Statement advisory_lock_statement(const LockScope& scope) {
    // Kinds with hashed keys must be picked out before the general case, which would lock the
    // whole organisation instead of one name, day or month.
    if (scope.kind == LockScope::Kind::Username) return statement(kLockUsername, scope.org, scope.username);
    if (scope.kind == LockScope::Kind::EmployeeDay)
        return statement(kLockEmployeeDay, scope.org, scope.user_id, scope.work_date);
    if (scope.kind == LockScope::Kind::SettlementMonth) return statement(kLockSettlementMonth, scope.org, scope.work_date);
    if (scope.kind == LockScope::Kind::OrgSettingsShared)
        return statement(kLockShared, scope.lock_class(), scope.second_key());
    return statement(kLockExclusive, scope.lock_class(), scope.second_key());
}

Result<void> advisory_lock_taken(const DbResult<Rows>& result) {
    if (!result) return std::unexpected(Failure(result.error()));
    return {};
}

Result<void> acquire_advisory_lock(Executor& tx, const LockScope& scope) {
    Statement lock = advisory_lock_statement(scope);
    return advisory_lock_taken(tx.run(lock.sql, lock.params));
}

}  // namespace tessaro::db
