// The schema step: it completes a fresh database of the older schemas, a second run changes nothing,
// and a failing run leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/db/schema.hpp"
#include "support/test_db.hpp"
#include "support/test_env.hpp"

namespace tessaro::db {
namespace {

using testing::TestDatabase;

// Returns the database's schema as pg_dump writes it, so that two states can be compared as text.
// The URL stands in single quotes to keep the shell from acting on characters such as "&" or "?".
std::string schema_dump(const TestDatabase& db) {
    std::string cmd = testing::test_env().pg_bin + "/pg_dump --schema-only --no-owner -d '" + db.url() + "'";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose gives the exit status of the command. Without this check a pg_dump that fails both
    // times could yield two empty dumps, and the comparison would pass.
    EXPECT_EQ(::pclose(p), 0);
    // Newer dumps fence the script with a random key; it says nothing about the schema.
    std::string kept;
    std::size_t pos = 0;
    // Goes through the dump line by line. A last line without a newline ends at out.size(), and
    // pos then lands one past the end, which stops the loop. The views point into out, so it must
    // not change in here.
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string_view line(out.data() + pos, end - pos);
        if (!line.starts_with("\\restrict") && !line.starts_with("\\unrestrict")) kept.append(line).append("\n");
        pos = end + 1;
    }
    return kept;
}

TEST(SchemaStep, RunsOnAFreshDatabaseAndAgainWithoutChange) {
    TestDatabase db(TestDatabase::From::BaseOnly);
    DbPool pool = db.open_pool();
    auto first = run_schema_step(pool);
    // ASSERT stops the test here, since the dump and the second run mean nothing if the first run
    // failed.
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_namespace WHERE nspname IN ('ruvodev_native','attendance_native')"), "2");
    std::string before = schema_dump(db);
    auto second = run_schema_step(pool);
    ASSERT_TRUE(second) << second.error();
    // The whole dump is compared, so a repeated run that adds, drops or alters a schema object
    // shows up, even if it reports success.
    EXPECT_EQ(schema_dump(db), before);
}

TEST(SchemaStep, FailsWithoutTheOlderSchemasAndKeepsNothing) {
    TestDatabase db(TestDatabase::From::Empty);
    DbPool pool = db.open_pool();
    auto r = run_schema_step(pool);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("older schemas are missing"), std::string::npos) << r.error();
    // The refusal must come without leaving either of the new schemas behind.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_namespace WHERE nspname IN ('ruvodev_native','attendance_native')"), "0");
}

TEST(SchemaStep, AFailureHalfwayUndoesEverything) {
    TestDatabase db(TestDatabase::From::BaseOnly);
    DbPool pool = db.open_pool();
    // The script fails only at its last statement, after it has made a schema and a table and
    // altered a table that was already there. Both kinds of change must be gone afterwards, which
    // needs the statements to share one transaction; PostgreSQL rolls back such definitions too.
    auto r = run_schema_step(pool,
                             "CREATE SCHEMA partial; CREATE TABLE partial.t (id int);"
                             "ALTER TABLE vorn_common.think_admin ADD COLUMN IF NOT EXISTS half_done int;"
                             "SELECT 1/0;");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("division by zero"), std::string::npos) << r.error();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_namespace WHERE nspname = 'partial'"), "0");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM information_schema.columns WHERE column_name = 'half_done'"), "0");
}

TEST(SchemaStep, StatementsMayRunLongerThanTheSessionLimit) {
    TestDatabase db(TestDatabase::From::BaseOnly);
    DbPool pool = db.open_pool();
    // Nothing here runs for five minutes. The script reads the limit in force and raises an
    // exception if it differs, which makes the step fail with the actual value in its error.
    // PostgreSQL shows 300000 ms as "5min", hence the comparison with that text.
    auto r = run_schema_step(pool,
                             "DO $$ BEGIN IF current_setting('statement_timeout') <> '5min' THEN "
                             "RAISE EXCEPTION 'limit is %', current_setting('statement_timeout'); END IF; END $$;");
    EXPECT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace tessaro::db
