#include "core/db/locks.hpp"

namespace tessaro::db {

namespace {
constexpr std::string_view kLockUsername =
    "SELECT pg_advisory_xact_lock(202704, hashtext($1::text || ':' || lower($2)))";
// The month in shared mode first, then the day.
constexpr std::string_view kLockEmployeeDay =
    "SELECT pg_advisory_xact_lock_shared(202719, hashtext($1::text || ':' || left($3::text, 7))), "
    "pg_advisory_xact_lock(202718, hashtext($1::text || ':' || $2::text || ':' || $3::text))";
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
    return kind == Kind::Schema || kind == Kind::UserCreate ? 0 : org;
}

Result<void> acquire_advisory_lock(Executor& tx, const LockScope& scope) {
    DbResult<Rows> done = [&] {
        if (scope.kind == LockScope::Kind::Username)
            return tx.run(kLockUsername, make_params(scope.org, scope.username));
        if (scope.kind == LockScope::Kind::EmployeeDay)
            return tx.run(kLockEmployeeDay, make_params(scope.org, scope.user_id, scope.work_date));
        if (scope.kind == LockScope::Kind::SettlementMonth)
            return tx.run(kLockSettlementMonth, make_params(scope.org, scope.work_date));
        if (scope.kind == LockScope::Kind::OrgSettingsShared)
            return tx.run(kLockShared, make_params(scope.lock_class(), scope.second_key()));
        return tx.run(kLockExclusive, make_params(scope.lock_class(), scope.second_key()));
    }();
    if (!done) return std::unexpected(Failure(done.error()));
    return {};
}

}  // namespace tessaro::db
