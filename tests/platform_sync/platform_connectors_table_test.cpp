// The platform connectors table as the schema script leaves it: every column of the connector record,
// the platform check of the twelve ids, and an older table brought up to date (its columns added, its
// connectors marked installed where they were used, its check widened) by a run that a second run
// leaves alone.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "core/db/schema.hpp"
#include "support/shared_db.hpp"

namespace tessaro::platform_sync {
namespace {

// The ids are inserted one by one below, so an id added to the table's check needs an entry here
// to be covered.
constexpr const char* kTwelvePlatforms[] = {"wecom",  "dingtalk", "feishu",          "outlook", "exchange", "google",
                                            "teams",  "zoom",     "tencent_ruvodev", "slack",   "caldav",
                                            "open_webhook"};

// Returns the names of the check constraints whose definition mentions "platform", joined by
// commas. Checks on other columns, such as the interval range, are filtered out by that text
// match. A second platform check on the table would show up as a second name, which is how callers
// notice a leftover.
std::string checks_of(tessaro::testing::SqlDatabase& db, const std::string& table) {
    return db.scalar("SELECT coalesce(string_agg(conname, ',' ORDER BY conname), '') FROM pg_constraint "
                     "WHERE conrelid = 'ruvodev_native." + table + "'::regclass AND contype = 'c' "
                     "AND pg_get_constraintdef(oid) LIKE '%platform%'");
}

// Any SQL error counts as a refusal, including a malformed statement, so a false result means
// something only when a statement of the same shape is accepted elsewhere. Other exceptions escape
// and fail the test. An accepted insert is not undone here.
bool accepted(tessaro::testing::SqlDatabase& db, const std::string& sql) {
    try {
        db.exec(sql);
        return true;
    } catch (const pqxx::sql_error&) {
        return false;
    }
}

class PlatformConnectorsTable : public tessaro::testing::DatabaseTest {};

TEST_F(PlatformConnectorsTable, ANewRowTakesTheRecordDefaults) {
    exec("INSERT INTO ruvodev_native.platform_connectors (org_num, platform) VALUES (901, 'google')");
    // `concat_ws` skips NULL arguments, so the nullable area id is mapped to -1 to keep its place
    // in the string. Booleans print as t and f here, whereas a cast to text, used further down,
    // gives true and false.
    EXPECT_EQ(scalar("SELECT concat_ws('/', enabled, sync_departments, sync_users, sync_rooms, sync_bookings, "
                     "extra_config, auto_interval_mins, last_sync_status, push_enabled, conflict_policy, "
                     "sync_horizon_days, cloud_region, is_primary, push_status, coalesce(default_area_id, -1), "
                     "new_room_grant_mode, default_department_ids, sync_outbound_calendar, "
                     "sync_outbound_room_booking, sync_outbound_rooms, installed) "
                     "FROM ruvodev_native.platform_connectors WHERE org_num = 901"),
              "f/t/t/t/f/{}/0/idle/f/local_wins/14/default/f/idle/-1/none/{}/f/f/f/f");
}

TEST_F(PlatformConnectorsTable, TheCheckAdmitsTheTwelvePlatformIds) {
    EXPECT_EQ(checks_of(db(), "platform_connectors"), "platform_connectors_platform_check");
    int org = 910;
    // All the rows share one org number, which works because the platform differs each time.
    for (const char* platform : kTwelvePlatforms)
        EXPECT_TRUE(accepted(db(), "INSERT INTO ruvodev_native.platform_connectors (org_num, platform) VALUES (" +
                                       std::to_string(org) + ", '" + platform + "')"))
            << platform;
    // None of these ids was inserted before, so a refusal cannot come from a duplicate key.
    // "WeCom" shows that the check is case sensitive.
    for (const char* platform : {"custom", "lark", "WeCom", ""})
        EXPECT_FALSE(accepted(db(), "INSERT INTO ruvodev_native.platform_connectors (org_num, platform) VALUES (" +
                                        std::to_string(org) + ", '" + platform + "')"))
            << platform;
}

TEST_F(PlatformConnectorsTable, AnOlderTableIsBroughtUpToDateOnce) {
    // A database of its own, because the script below drops and recreates the connectors table.
    tessaro::testing::TestDatabase older;
    // The old shape allows four platforms and has no `installed` column. The rows differ in what
    // could count as use: dingtalk has a padded key, feishu has only spaces, and outlook is
    // enabled with no credentials.
    older.exec(R"sql(
DROP TABLE ruvodev_native.platform_connectors;
CREATE TABLE ruvodev_native.platform_connectors (
    org_num integer NOT NULL,
    platform text NOT NULL CHECK (platform IN ('wecom', 'dingtalk', 'feishu', 'outlook')),
    enabled boolean NOT NULL DEFAULT false,
    sync_departments boolean NOT NULL DEFAULT true,
    sync_users boolean NOT NULL DEFAULT true,
    sync_rooms boolean NOT NULL DEFAULT true,
    sync_bookings boolean NOT NULL DEFAULT false,
    tenant_id text NOT NULL DEFAULT '',
    app_id text NOT NULL DEFAULT '',
    app_secret text NOT NULL DEFAULT '',
    extra_config text NOT NULL DEFAULT '{}',
    auto_interval_mins integer NOT NULL DEFAULT 0 CHECK (auto_interval_mins BETWEEN 0 AND 1440),
    last_sync_at timestamptz,
    last_sync_status text NOT NULL DEFAULT 'idle' CHECK (last_sync_status IN ('idle', 'ok', 'partial', 'error')),
    last_sync_summary text NOT NULL DEFAULT '',
    last_error text NOT NULL DEFAULT '',
    updated_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, platform)
);
INSERT INTO ruvodev_native.platform_connectors (org_num, platform, enabled, tenant_id, app_id, app_secret) VALUES
    (920, 'wecom', false, '', '', ''),
    (920, 'dingtalk', false, '', '  key  ', ''),
    (920, 'feishu', false, ' ', '', ' '),
    (920, 'outlook', true, '', '', '');
)sql");
    db::PoolOptions options;
    options.limits = {8, 4, 1};
    auto pool = db::DbPool::open(older.url(), options);
    ASSERT_TRUE(pool);
    // The queries below name columns that only this step adds, so the test stops here if it fails.
    ASSERT_TRUE(db::run_schema_step(*pool));

    // dingtalk is marked because its app id is more than spaces, and outlook because it is
    // enabled. feishu stays unmarked, since spaces alone do not count as a credential.
    EXPECT_EQ(older.scalar("SELECT string_agg(platform || '=' || installed::text, ',' ORDER BY platform) "
                           "FROM ruvodev_native.platform_connectors WHERE org_num = 920"),
              "dingtalk=true,feishu=false,outlook=true,wecom=true");
    // feishu was inserted before these columns existed, so this shows that old rows are filled
    // with the same defaults a new row gets.
    EXPECT_EQ(older.scalar("SELECT concat_ws('/', push_enabled, conflict_policy, sync_horizon_days, cloud_region, "
                           "push_status, new_room_grant_mode, default_department_ids, sync_outbound_rooms) "
                           "FROM ruvodev_native.platform_connectors WHERE org_num = 920 AND platform = 'feishu'"),
              "f/local_wins/14/default/idle/none/{}/f");
    // A row must satisfy every check on its table, so a narrow check left beside the wide one
    // would still refuse the newer ids. One name here means the old check was replaced.
    EXPECT_EQ(checks_of(older, "platform_connectors"), "platform_connectors_platform_check");
    // `open_webhook` is not among the four ids the old check allowed, so this insert succeeds only
    // once the check is widened.
    EXPECT_TRUE(accepted(older, "INSERT INTO ruvodev_native.platform_connectors (org_num, platform) "
                                "VALUES (920, 'open_webhook')"));

    // The back-fill runs again on every start; a connector switched off and cleared keeps its mark.
    older.exec("UPDATE ruvodev_native.platform_connectors SET installed = false WHERE platform = 'feishu'");
    // PostgreSQL rejects a second constraint of the same name on a table, so the step has to cope
    // with finding its own check already in place.
    ASSERT_TRUE(db::run_schema_step(*pool));
    EXPECT_EQ(checks_of(older, "platform_connectors"), "platform_connectors_platform_check");
    EXPECT_EQ(older.scalar("SELECT installed::text FROM ruvodev_native.platform_connectors "
                           "WHERE org_num = 920 AND platform = 'feishu'"),
              "false");
}

}  // namespace
}  // namespace tessaro::platform_sync
