#pragma once
// Transaction-scoped advisory locks: the one way writers that must not interleave serialise. A lock is
// held until its transaction commits or rolls back; there is no early release. Orders in use:
// Schema then UserCreate, UserCreate then Username, Department before the members' Username locks;
// several EmployeeDay locks of one employee in ascending work-date order. A SettlementMonth lock is
// taken before any row of its month is written. FaceRevisions comes after every lock its transaction
// held before its first face-profile write (lcd_face/face_store.hpp).
// The Roles lock of an organisation also guards its last usable administrator: every change that can
// remove one takes it through roles::lock_org_administrators (roles/administrators.hpp).

#include <cstdint>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::db {

struct LockScope {
    enum class Kind {
        Schema, UserCreate, Department, Username, Roles, OrgSettings, OrgSettingsShared, Packages, EmployeeDay,
        SettlementMonth, FaceRevisions, Roster
    };
    Kind kind;
    std::int32_t org = 0;
    std::string username;
    std::int32_t user_id = 0;
    std::string work_date;  // EmployeeDay: the date; SettlementMonth: the month

    static LockScope schema() { return {Kind::Schema}; }
    static LockScope user_create() { return {Kind::UserCreate}; }
    static LockScope department(std::int32_t org) { return {Kind::Department, org}; }
    // Hashed by the server from the organisation and the lower-cased name, so names that differ only
    // in letter case share one lock.
    static LockScope user_name(std::int32_t org, std::string name) { return {Kind::Username, org, std::move(name)}; }
    static LockScope roles(std::int32_t org) { return {Kind::Roles, org}; }
    static LockScope org_settings(std::int32_t org) { return {Kind::OrgSettings, org}; }
    static LockScope org_settings_shared(std::int32_t org) { return {Kind::OrgSettingsShared, org}; }
    static LockScope packages(std::int32_t org) { return {Kind::Packages, org}; }
    // One employee's work day: its punches, day record, away segments and sign-back are changed by one
    // writer at a time. Hashed by the server from the organisation, the employee and the date text.
    // Taking it also takes the day's SettlementMonth (the date's first seven characters) in shared mode,
    // first and in the same statement, so that no day is written while its month is locked or unlocked.
    static LockScope employee_day(std::int32_t org, std::int32_t user_id, std::string work_date) {
        return {Kind::EmployeeDay, org, {}, user_id, std::move(work_date)};
    }
    // The settlement of one organisation's month ("YYYY-MM"), held exclusively while the month is locked
    // or unlocked. Hashed by the server from the organisation and the month text.
    static LockScope settlement_month(std::int32_t org, std::string year_month) {
        return {Kind::SettlementMonth, org, {}, 0, std::move(year_month)};
    }
    // An organisation's face-profile revisions: held from taking a revision to the commit, so that the
    // organisation's revisions become visible in the order they were taken.
    static LockScope face_revisions(std::int32_t org) { return {Kind::FaceRevisions, org}; }

    // The roster of one organisation, held by every writer of roster cells from the moment it reads
    // the cells it decides on until it commits, so that no change falls between a read and a write.
    static LockScope roster(std::int32_t org) { return {Kind::Roster, org}; }

    std::int32_t lock_class() const;
    // Not used for Username, EmployeeDay and SettlementMonth, whose keys the server computes.
    std::int32_t second_key() const;
};

// Waits for the lock inside the caller's transaction (bounded by the 10 s lock time-out). A failure
// is logged and answered 500 "数据操作失败"; the transaction is then unusable.
Result<void> acquire_advisory_lock(Executor& tx, const LockScope& scope);

// The same as a statement to send together with the ones it guards (Executor::run_together), and
// the reading of its result.
Statement advisory_lock_statement(const LockScope& scope);
Result<void> advisory_lock_taken(const DbResult<Rows>& result);

}  // namespace tessaro::db
