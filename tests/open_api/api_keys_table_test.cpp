// The API keys table as the schema script leaves it: its defaults, the unique key hash, and the platform
// check of the thirteen words, which also replaces a check of an older table.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "core/db/schema.hpp"
#include "support/shared_db.hpp"

namespace tessaro::open_api {
namespace {

// Tries the api_keys table with plain SQL: key_row builds an insert, accepted turns the database's
// refusal into false, and platform_checks describes the check constraints in one text. Two tests
// use the shared database as the schema step left it; the last gives a database of its own an
// older check and runs the step again. accepted answers false for any SQL error, so a test must
// make sure that only the rule it is after can fail. A lost connection is not caught and ends the
// test.
bool accepted(tessaro::testing::SqlDatabase& db, const std::string& sql) {
    try {
        db.exec(sql);
        return true;
    } catch (const pqxx::sql_error&) {
        return false;
    }
}

// The arguments are put between quotes unescaped, so they must hold none. Each call needs a fresh
// hash, or the unique key refuses the row before the platform matters.
std::string key_row(int org, const std::string& hash, const std::string& platform) {
    return "INSERT INTO ruvodev_native.api_keys (org_num, name, key_prefix, key_hash, actor_user_id, created_by, "
           "platform) VALUES (" + std::to_string(org) + ", '应用', 'pfx', '" + hash + "', 1, 1, '" + platform + "')";
}

std::string platform_checks(tessaro::testing::SqlDatabase& db) {
    // Gives one "name=has tencent_ruvodev/has custom" entry for each check constraint, in order of
    // name. An old check left beside the new one would show as a second entry.
    return db.scalar("SELECT string_agg(conname || '=' || (pg_get_constraintdef(oid) LIKE '%tencent_ruvodev%')::text "
                     "|| '/' || (pg_get_constraintdef(oid) LIKE '%''custom''%')::text, ',' ORDER BY conname) "
                     "FROM pg_constraint WHERE conrelid = 'ruvodev_native.api_keys'::regclass AND contype = 'c'");
}

class ApiKeysTable : public tessaro::testing::DatabaseTest {};

TEST_F(ApiKeysTable, ANewKeyTakesTheColumnDefaults) {
    exec("INSERT INTO ruvodev_native.api_keys (org_num, name, key_prefix, key_hash, actor_user_id, created_by) "
         "VALUES (931, '应用', 'pfx', 'hash-931', 5, 1)");
    // concat_ws skips nulls, so a column that was unexpectedly null would shorten the text. The
    // "//" is the last_error, empty but not null.
    EXPECT_EQ(scalar("SELECT concat_ws('/', scopes, platform, enabled, expires_at IS NULL, last_error, request_count, "
                     "error_count, secret_enc = '', created_at IS NOT NULL) FROM ruvodev_native.api_keys "
                     "WHERE org_num = 931"),
              "{rooms:read,meetings:read}/custom/t/t//0/0/t/t");
    EXPECT_FALSE(accepted(db(), key_row(932, "hash-931", "custom"))) << "a key hash names one key";
}

TEST_F(ApiKeysTable, ThePlatformCheckAdmitsThirteenWords) {
    EXPECT_EQ(platform_checks(db()), "api_keys_platform_check=true/true");
    // The counter runs on through both loops, so the refused rows have new hashes as well and can
    // only fail on their platform.
    int i = 0;
    for (const char* p : {"wecom", "dingtalk", "feishu", "outlook", "exchange", "google", "teams", "zoom",
                          "tencent_ruvodev", "slack", "caldav", "open_webhook", "custom"})
        EXPECT_TRUE(accepted(db(), key_row(933, "h933-" + std::to_string(i++), p))) << p;
    for (const char* p : {"lark", "Custom", ""})
        EXPECT_FALSE(accepted(db(), key_row(933, "h933-" + std::to_string(i++), p))) << p;
}

TEST_F(ApiKeysTable, AnOlderPlatformCheckIsReplaced) {
    // A database of its own, since the shared one must not lose its constraint while other tests
    // use it.
    tessaro::testing::TestDatabase older;
    // The old check has another name as well as a shorter list, so the schema step cannot find it
    // by the new name alone.
    older.exec("ALTER TABLE ruvodev_native.api_keys DROP CONSTRAINT api_keys_platform_check;"
               "ALTER TABLE ruvodev_native.api_keys ADD CONSTRAINT keys_platform_chk "
               "CHECK (platform IN ('wecom', 'dingtalk', 'custom'))");
    db::PoolOptions options;
    options.limits = {8, 4, 1};
    auto pool = db::DbPool::open(older.url(), options);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(db::run_schema_step(*pool));
    EXPECT_EQ(platform_checks(older), "api_keys_platform_check=true/true");
    // The step must be repeatable: a second run leaves the same single check.
    ASSERT_TRUE(db::run_schema_step(*pool));
    EXPECT_EQ(platform_checks(older), "api_keys_platform_check=true/true");
    EXPECT_TRUE(accepted(older, key_row(934, "h934", "slack")));
}

}  // namespace
}  // namespace tessaro::open_api
