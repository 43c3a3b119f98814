// Face photos fetched from outside avatar addresses, against a fake avatar server on the loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/fake_server.hpp"
#include "lcd_face/face_fetch.hpp"
#include "lcd_face/face_photo.hpp"
#include "lcd_face/face_store.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/shared_db.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::lcd_face {
namespace {

using namespace tessaro::testing;
using namespace std::chrono_literals;

// One organisation serves all tests in this file, which stay apart by giving their accounts
// different login names.
constexpr int kOrg = 1121;

// gtest builds a new fixture for each test, so every test has its own avatar server and request
// counts start at zero.
class FaceFetch : public DatabaseTest {
protected:
    static int user(const std::string& name) { return insert_account(db(), {.org_num = kOrg, .username = name}); }
    // The expression is placed in the SELECT as SQL, so callers can join columns or ask for
    // count(*), which answers "0" when there is no row.
    static std::string profile(int user, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM ruvodev_native.user_face_profiles WHERE org_num = " + std::to_string(kOrg) +
                      " AND user_id = " + std::to_string(user));
    }
    // True means that a photo was downloaded and stored. False covers refused addresses, failed
    // downloads and photos that are kept as they are.
    static bool fetch(int user, const std::string& url, const std::string& source = "platform_sync") {
        return fetch_face_photo_url(pool(), kOrg, user, url, source);
    }
    static FakeAnswer photo(int variant = 0) {
        std::string png = make_png(64, 64);
        // Digits after the end of the PNG leave the image readable but change its bytes, and with
        // them its hash, so variants count as different photos.
        if (variant) png += std::to_string(variant);
        return FakeAnswer::bytes(200, png, "image/png");
    }
    FakeServer avatars;
};

TEST_F(FaceFetch, OnlyHttpsAddressesAndPlainHttpWhereAllowed) {
    ScopedEnv env;
    env.set("RUVODEV_PLATFORM_ALLOW_HTTP", nullptr);
    // The scheme is compared without regard to case, plain http passes only for loopback hosts,
    // with or without a port, and an https address with an empty host is refused.
    struct Case {
        const char* url;
        bool allowed;
    } always[] = {
        {"https://cdn.example.com/a.png", true}, {"HTTPS://cdn.example.com/a.png", true},
        {"http://localhost:8080/a.png", true},   {"http://127.0.0.1/a.png", true},
        {"http://[::1]:81/a.png", true},         {"http://example.com/a.png", false},
        {"ftp://example.com/a.png", false},      {"data:image/png;base64,AAAA", false},
        {"https:///a.png", false},               {"/relative/a.png", false},
        {"not an address", false},
    };
    for (const auto& c : always) EXPECT_EQ(face_fetch_address_allowed(c.url), c.allowed) << c.url;
    // The switch accepts "true" in any letter case or "1". The list after it shows that the value
    // is not trimmed and that other words leave plain http refused.
    for (const char* value : {"true", "TRUE", "True", "1"}) {
        env.set("RUVODEV_PLATFORM_ALLOW_HTTP", value);
        EXPECT_TRUE(face_fetch_address_allowed("http://example.com/a.png")) << value;
    }
    for (const char* value : {" true", "1 ", "yes", "0", ""}) {
        env.set("RUVODEV_PLATFORM_ALLOW_HTTP", value);
        EXPECT_FALSE(face_fetch_address_allowed("http://example.com/a.png")) << "[" << value << "]";
    }
}

TEST_F(FaceFetch, AStoredPhotoKeepsItsAddressSoTheSameAddressIsNotFetchedAgain) {
    int u = user("fetch.stored");
    avatars.on("GET", "/a.png", photo());
    // The spaces must be removed before both the request and the hash, as the stored hash is
    // compared with that of the bare address.
    std::string url = "  " + avatars.url("/a.png") + " ";
    EXPECT_TRUE(fetch(u, url, "oauth_backfill"));
    EXPECT_EQ(profile(u, "source || '|' || quality_status || '|' || source_url_hash"),
              "oauth_backfill|unverified|" + photo_sha256_hex(avatars.url("/a.png")));
    // The hash of the address matches the stored one, so the call returns false without a second
    // request.
    EXPECT_FALSE(fetch(u, url, "oauth_backfill"));
    EXPECT_EQ(avatars.requests_to("GET", "/a.png").size(), 1u);

    // Another address replaces an automatic photo; after a deletion the same address is fetched again.
    avatars.on("GET", "/b.png", photo(2));
    EXPECT_TRUE(fetch(u, avatars.url("/b.png")));
    // Only the deletion mark and the photo change, and the address hash stays in the row. The next
    // fetch therefore has to look at deleted_at before it trusts a matching hash.
    exec("UPDATE ruvodev_native.user_face_profiles SET deleted_at = now(), face_photo_data = '' WHERE user_id = " +
         std::to_string(u));
    EXPECT_TRUE(fetch(u, avatars.url("/b.png")));
    EXPECT_EQ(avatars.requests_to("GET", "/b.png").size(), 2u);
    // Storing the photo again also clears the deletion mark; "t" is how PostgreSQL writes true.
    EXPECT_EQ(profile(u, "deleted_at IS NULL"), "t");
}

TEST_F(FaceFetch, AnOperatorsPhotoIsNeverFetchedOver) {
    avatars.on("GET", "/a.png", photo());
    for (const char* source : {"manual", "batch_import"}) {
        int u = user(std::string("fetch.protected.") + source);
        auto stored = validate_face_photo(make_png(80, 80));
        ASSERT_TRUE(stored);
        // The photo must be committed before the fetch, which works through the pool and could not
        // see an open transaction of another connection.
        auto tx = pool().begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(store_face_profile(*tx, kOrg, u, source, "", *stored, "ready", std::nullopt, ""));
        ASSERT_TRUE(tx->commit());
        // An unchanged rev shows that the row was not rewritten, which comparing the source alone
        // would not prove.
        std::string rev = profile(u, "rev");
        EXPECT_FALSE(fetch(u, avatars.url("/a.png")));
        EXPECT_EQ(profile(u, "rev || '|' || source"), rev + "|" + source);
    }
    // The existing photo is checked before the download, so the avatar server is not even asked.
    EXPECT_TRUE(avatars.requests_to("GET", "/a.png").empty());
}

TEST_F(FaceFetch, FailingAnswersChangeNothing) {
    avatars.on("GET", "/missing.png", FakeAnswer::text(404, "no"));
    FakeAnswer declared = photo();
    // The answer announces 3,000,000 bytes for a tiny PNG, so the fetch has to fail although no
    // body of that size ever comes.
    declared.declared_length = 3'000'000;
    avatars.on("GET", "/declared.png", declared);
    // This body never ends, so the fetch must stop reading by itself.
    avatars.on("GET", "/endless.png", FakeAnswer::endless());
    avatars.on("GET", "/gif.png", FakeAnswer::bytes(200, "GIF89a" + std::string(100, '\0'), "image/gif"));
    // The answer comes after 9 seconds, and the check below allows 8.5, so only a time limit
    // within the fetch can pass.
    avatars.on("GET", "/slow.png", photo().after(9s));
    // Each hop leads to the next and the fourth to the photo: starting at /hop1 takes four
    // redirects, at /hop2 three.
    for (int hop = 1; hop <= 4; ++hop)
        avatars.on("GET", "/hop" + std::to_string(hop), FakeAnswer::redirect(302, hop == 4 ? "/photo.png" : "/hop" + std::to_string(hop + 1)));
    avatars.on("GET", "/photo.png", photo(3));
    int u = user("fetch.failures");
    for (const char* path : {"/missing.png", "/declared.png", "/endless.png", "/gif.png", "/hop1"}) {
        EXPECT_FALSE(fetch(u, avatars.url(path))) << path;
        EXPECT_EQ(profile(u, "count(*)"), "0") << path;
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch(u, avatars.url("/slow.png")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8500ms);
    EXPECT_EQ(profile(u, "count(*)"), "0");
    // Three hops are within the limit.
    EXPECT_TRUE(fetch(u, avatars.url("/hop2")));
    // A single request proves that the fetch from /hop1 gave up before it reached the photo; the
    // one counted belongs to /hop2.
    EXPECT_TRUE(avatars.requests_to("GET", "/photo.png").size() == 1);
    // Nothing is sent to a refused address.
    EXPECT_FALSE(fetch(user("fetch.ftp"), "ftp://127.0.0.1:" + std::to_string(avatars.port()) + "/a.png"));
}

TEST_F(FaceFetch, BatchesKeepTheFirstItemOfEachUserAndFourDownloadsInFlight) {
    // Ids of zero or less and blank addresses are dropped, and of the two items for user 7 the
    // first stays, which leaves {7, "a"}.
    auto work = face_fetch_work({{0, "a"}, {5, "  "}, {7, "a"}, {7, "b"}, {-1, "c"}});
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0].user_id, 7);
    EXPECT_EQ(work[0].url, "a");

    std::atomic<int> in_flight{0}, most{0};
    avatars.on("GET", "/p.png", [&](const FakeRequest& r) {
        int now = ++in_flight;
        int seen = most.load();
        // Records the maximum without a lock. When the exchange fails, `seen` is refreshed with
        // the current value, so the loop ends once this thread has stored its count or another has
        // stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Holding each request for 300 ms lets the parallel downloads overlap, so that the counter
        // can see them together.
        std::this_thread::sleep_for(300ms);
        --in_flight;
        // The query makes each user's photo differ in its bytes.
        std::string png = make_png(64, 64) + r.query;
        return FakeAnswer::bytes(200, png, "image/png");
    });
    std::vector<FaceFetchItem> items;
    std::vector<int> users;
    for (int i = 0; i < 10; ++i) {
        users.push_back(user("fetch.batch" + std::to_string(i)));
        items.push_back({users.back(), avatars.url("/p.png?u=" + std::to_string(i))});
    }
    // The checks that follow do not wait, so the call must return only after every download has
    // been stored.
    fetch_face_photos_batch(pool(), kOrg, items, "platform_sync");
    EXPECT_EQ(avatars.requests_to("GET", "/p.png").size(), 10u);
    // Equality checks both sides: the batch never exceeds four downloads, and it does reach four.
    EXPECT_EQ(most.load(), 4);
    for (int u : users) EXPECT_EQ(profile(u, "source"), "platform_sync");
}

TEST_F(FaceFetch, ASpawnedFetchRunsInTheBackground) {
    avatars.on("GET", "/bg.png", [](const FakeRequest&) {
        std::this_thread::sleep_for(500ms);
        return FakeAnswer::bytes(200, make_png(64, 64) + "bg", "image/png");
    });
    // An empty list must cause no request, which the total of one at the end of the test confirms.
    spawn_platform_face_fetch(pool(), kOrg, {});
    int u = user("fetch.background");
    auto started = std::chrono::steady_clock::now();
    // The answer is held for 500 ms, so returning within 400 ms is possible only if the download
    // runs elsewhere.
    spawn_platform_face_fetch(pool(), kOrg, {{u, avatars.url("/bg.png")}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);  // it did not wait for the download
    // Polls for up to 100 times 100 ms, about ten seconds, and stops as soon as the row shows the
    // new source.
    for (int i = 0; i < 100 && profile(u, "source") != "platform_sync"; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(profile(u, "source"), "platform_sync");
    EXPECT_EQ(avatars.requests().size(), 1u);
}

}  // namespace
}  // namespace tessaro::lcd_face
