// The audit writer against a real database: the row it stores in both forms, the failure of each
// form, and the back-fill of rows stored before categories existed.
#include <gtest/gtest.h>

#include "core/db/schema.hpp"
#include "records/audit_writer.hpp"
#include "support/shared_db.hpp"
#include "support/stderr_capture.hpp"
#include "support/test_db.hpp"

namespace tessaro::records {
namespace {

using testing::TestDatabase;

// Writes go through pool() and are read back through db(), which stands outside the writer's
// transaction and therefore sees committed rows only.
class AuditWriter : public testing::DatabaseTest {
protected:
    // concat_ws skips NULL, so the bars also prove that no column is NULL:
    // "7|42|5|info|ok|system|||" has eight bars for nine columns, the last three being empty
    // strings.
    static std::string row_of(const std::string& action) {
        return db().scalar("SELECT concat_ws('|', org, actor, resource_id, severity, status, category, detail, client_ip, "
                           "request_id) FROM ruvodev_native.audit WHERE action = '" + action + "'");
    }
};

TEST_F(AuditWriter, StoresTheActionAsGivenWithItsClassification) {
    auto tx = pool().begin();
    ASSERT_TRUE(tx);
    // The blanks stay in the stored action, while the classification ignores them and still finds
    // org and warn. The resource id 9000000000 does not fit in 32 bits, so a narrowed column or
    // parameter would show here.
    ASSERT_TRUE(write_audit(*tx, 7, 42, " roles.delete ", 9000000000));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(row_of(" roles.delete "), "7|42|9000000000|warn|ok|org|||");

    // The pool form needs no commit from the caller; the row is visible on the next read.
    write_audit(pool(), 7, 42, "custom.thing", 5);
    EXPECT_EQ(row_of("custom.thing"), "7|42|5|info|ok|system|||");
}

TEST_F(AuditWriter, ATransactionSeesItsRowOnlyAtCommit) {
    auto tx = pool().begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(write_audit(*tx, 7, 1, "users.create", 1));
    // scalar answers an empty string when no row matches, so "" stands for an absent row, first
    // because nothing is committed and then because of the rollback.
    EXPECT_EQ(row_of("users.create"), "");
    ASSERT_TRUE(tx->rollback());
    EXPECT_EQ(row_of("users.create"), "");
}

TEST_F(AuditWriter, AFailedInsertIsA500InATransactionAndSilentOnThePool) {
    // The constraint refuses this one action, so both forms meet the same database error. The
    // database is shared with other suites, hence the drop at the end.
    db().exec("ALTER TABLE ruvodev_native.audit ADD CONSTRAINT audit_refuse_test CHECK (action <> 'refused.action')");
    {
        testing::StderrCapture err;
        auto tx = pool().begin();
        ASSERT_TRUE(tx);
        auto r = write_audit(*tx, 7, 1, "refused.action", 1);
        ASSERT_FALSE(r);
        // The client gets a general message with the 500, and the database's own failure goes to
        // stderr.
        auto res = to_response(std::move(r).error());
        EXPECT_EQ(res.status, 500);
        EXPECT_EQ(res.body, R"({"error":"数据操作失败"})");
        EXPECT_TRUE(err.text().starts_with("Database operation failed: ")) << err.text();
    }
    {
        // A capture of its own, so that the output of the transaction form cannot be mistaken for
        // output of the pool form.
        testing::StderrCapture err;
        write_audit(pool(), 7, 1, "refused.action", 1);
        EXPECT_EQ(err.text(), "");
    }
    db().exec("ALTER TABLE ruvodev_native.audit DROP CONSTRAINT audit_refuse_test");
}

TEST(AuditBackfill, OldRowsGetCategoryAndSeverityOnceFromTheSqlFunctions) {
    // A database of its own: the back-fill is judged on every row of the audit table.
    TestDatabase db;
    db::PoolOptions o;
    o.limits = {4, 10, 1};
    auto pool = *db::DbPool::open(db.url(), o);
    // Three rows have an empty category and the default-looking severity info, which the back-fill
    // must replace. The fourth already has a category and must keep both values, although its
    // action is unknown.
    db.exec("INSERT INTO ruvodev_native.audit (org, actor, action, resource_id, category, severity) VALUES "
            "(1, 1, 'rooms.delete', 1, '', 'info'), (1, 1, 'settings.modules', 2, '', 'info'), "
            "(1, 1, 'attendance.sign', 3, '', 'info'), (1, 1, 'zzz.keep', 4, 'kept', 'info')");
    // The table exists before this call, so the step runs here as it would on a database already
    // in use.
    ASSERT_TRUE(db::run_schema_step(pool));
    EXPECT_EQ(db.scalar("SELECT string_agg(action || '=' || category || '/' || severity, ',' ORDER BY id) "
                        "FROM ruvodev_native.audit"),
              "rooms.delete=space/warn,settings.modules=system/warn,attendance.sign=attendance/info,zzz.keep=kept/info");
    // PostgreSQL puts the writing transaction's id in xmin, and an UPDATE changes it even when the
    // values stay equal. Unchanged xmin values therefore prove that the second run did not touch
    // the rows at all.
    std::string before = db.scalar("SELECT string_agg(xmin::text, ',' ORDER BY id) FROM ruvodev_native.audit");
    ASSERT_TRUE(db::run_schema_step(pool));
    EXPECT_EQ(db.scalar("SELECT string_agg(xmin::text, ',' ORDER BY id) FROM ruvodev_native.audit"), before);
}

}  // namespace
}  // namespace tessaro::records
