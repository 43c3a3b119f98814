// Raising an outbound event: which subscriptions get a delivery row, and the payload envelope.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/pool.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "support/shared_db.hpp"
#include "support/test_db.hpp"

namespace tessaro::platform_sync {
namespace {

using nlohmann::json;

// Each case seeds subscriptions under org numbers no other case uses, raises an event through
// `enqueue_open_webhook_event`, and reads back the delivery rows that result. Every query filters
// on the org number, so rows left by one case cannot change what another sees. The enqueue call is
// exercised in two forms, one taking a pool and one taking an open transaction.
class OpenWebhookEvents : public tessaro::testing::DatabaseTest {
protected:
    // `events` is spliced in as the text of a PostgreSQL array, so callers pass the braces
    // themselves and must not include a quote character.
    static std::int64_t subscribe(int org, const std::string& events, bool enabled = true) {
        return std::stoll(db().scalar("INSERT INTO ruvodev_native.open_webhooks (org_num, name, url, events, enabled) VALUES (" +
                                      std::to_string(org) + ", 'hook', 'https://example.test/hook', '" + events + "', " +
                                      (enabled ? "true" : "false") + ") RETURNING id"));
    }
    // `string_agg` over no rows gives NULL, which the `coalesce` turns into an empty string, so
    // "no deliveries" can be compared directly. Ordering by id lists the rows as they were
    // inserted.
    static std::string deliveries(int org) {
        return db().scalar("SELECT coalesce(string_agg(event_type || ':' || entry_id, ',' ORDER BY id), '') "
                           "FROM ruvodev_native.open_webhook_deliveries WHERE org_num = " + std::to_string(org));
    }
    // Reads only the newest row, so call it straight after the enqueue under test and only once a
    // row exists.
    static json payload_of(int org) {
        return json::parse(db().scalar("SELECT payload::text FROM ruvodev_native.open_webhook_deliveries WHERE org_num = " +
                                       std::to_string(org) + " ORDER BY id DESC LIMIT 1"));
    }

};

TEST_F(OpenWebhookEvents, EverySubscriptionThatListsTheEventGetsOneRow) {
    subscribe(501, "{attendance.punch}");
    // Listing the event twice must still yield one row. The expected two rows come from this
    // subscription and the one before it.
    subscribe(501, "{attendance.punch,attendance.punch}");
    subscribe(501, "{attendance.punch}", false);
    subscribe(501, "{attendance.signback}");
    subscribe(502, "{attendance.punch}");
    enqueue_open_webhook_event(pool(), 501, "attendance.punch", 42, json{{"punch_id", 42}});
    EXPECT_EQ(deliveries(501), "attendance.punch:42,attendance.punch:42");
    EXPECT_EQ(deliveries(502), "");
    // A single distinct payload means both rows carry the same envelope, timestamp included.
    EXPECT_EQ(db().scalar("SELECT count(DISTINCT payload) FROM ruvodev_native.open_webhook_deliveries WHERE org_num = 501"), "1");
    EXPECT_EQ(db().scalar("SELECT string_agg(DISTINCT state, ',') FROM ruvodev_native.open_webhook_deliveries WHERE org_num = 501"),
              "pending");
}

TEST_F(OpenWebhookEvents, NamesOutsideTheVocabularyAreDropped) {
    // The odd spellings are subscribed to literally, so plain name matching would find them. An
    // empty result therefore shows that the vocabulary decides.
    subscribe(511, "{attendance.punch,Attendance.Punch,attendance.*}");
    for (const char* type : {"Attendance.Punch", "attendance.*", "webhook.ping"})
        enqueue_open_webhook_event(pool(), 511, type, 1, json::object());
    EXPECT_EQ(deliveries(511), "");
    EXPECT_EQ(open_webhook_events().size(), 12u);
}

TEST_F(OpenWebhookEvents, AnObjectPayloadGainsTheEnvelope) {
    subscribe(521, "{face.updated,attendance.punch}");
    enqueue_open_webhook_event(pool(), 521, "face.updated", 5000000000LL, json{{"event", "custom"}, {"x", 1}});
    json p = payload_of(521);
    EXPECT_EQ(p["event"], "custom");  // a key the raiser set wins
    EXPECT_EQ(p["org_num"], 521);
    EXPECT_EQ(p["resource_id"], 5000000000LL);
    EXPECT_GT(p["timestamp"].get<std::int64_t>(), 1700000000);
    EXPECT_EQ(p["x"], 1);
    // The id column holds a clamped value: 5000000000 becomes 2147483647 here and -7 becomes 0
    // below, while `resource_id` in the payload keeps the full number.
    EXPECT_EQ(deliveries(521), "face.updated:2147483647");

    // Only objects can take the extra keys, so an array or a JSON null is stored unchanged.
    enqueue_open_webhook_event(pool(), 521, "attendance.punch", -7, json::array({1, 2}));
    EXPECT_EQ(payload_of(521), json::array({1, 2}));
    enqueue_open_webhook_event(pool(), 521, "attendance.punch", -7, json());
    EXPECT_EQ(payload_of(521), json());
    EXPECT_EQ(deliveries(521), "face.updated:2147483647,attendance.punch:0,attendance.punch:0");
}

TEST_F(OpenWebhookEvents, InATransactionTheRowsStandOrFallWithIt) {
    subscribe(531, "{attendance.punch}");
    for (bool commit : {false, true}) {
        auto tx = pool().begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(enqueue_open_webhook_event(*tx, 531, "attendance.punch", commit ? 2 : 1, json::object()));
        // A name outside the vocabulary adds no row yet returns true, so the caller's transaction
        // can carry on.
        ASSERT_TRUE(enqueue_open_webhook_event(*tx, 531, "webhook.ping", 3, json::object()));
        // `deliveries` reads outside `tx`, so the pending row is invisible. On the second pass
        // this also shows that the rollback left nothing.
        EXPECT_EQ(deliveries(531), "");
        ASSERT_TRUE(commit ? tx->commit() : tx->rollback());
    }
    EXPECT_EQ(deliveries(531), "attendance.punch:2");
    EXPECT_EQ(payload_of(531)["event"], "attendance.punch");

    tessaro::testing::TestDatabase bare(tessaro::testing::TestDatabase::From::BaseOnly);
    db::PoolOptions options;
    options.limits = {8, 4, 1};
    auto pool = db::DbPool::open(bare.url(), options);
    ASSERT_TRUE(pool);
    auto tx = pool->begin();
    ASSERT_TRUE(tx);
    // The transaction form reports failure by its return value.
    EXPECT_FALSE(enqueue_open_webhook_event(*tx, 1, "attendance.punch", 1, json::object()));
}

TEST_F(OpenWebhookEvents, AnUnreachableDatabaseIsNoFailure) {
    tessaro::testing::TestDatabase bare(tessaro::testing::TestDatabase::From::BaseOnly);
    db::PoolOptions options;
    options.limits = {8, 4, 1};
    auto pool = db::DbPool::open(bare.url(), options);
    ASSERT_TRUE(pool);
    ::testing::internal::CaptureStderr();
    // The pool opened, so it is the enqueue that cannot succeed. This form must neither throw nor
    // write to stderr.
    enqueue_open_webhook_event(*pool, 1, "attendance.punch", 1, json::object());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tessaro::platform_sync
