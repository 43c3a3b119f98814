// The asset store with its table present: candidate keys of stored references, images as data URLs,
// the cache of hits and misses and its reset when full.
#include <gtest/gtest.h>

#include "assets/asset_store.hpp"
#include "core/encoding.hpp"
#include "support/shared_db.hpp"
#include "support/test_db.hpp"

namespace tessaro::assets {
namespace {

using Keys = std::optional<std::vector<std::string>>;

// A reference under uploads expands to three keys, and their order matters because the loader
// takes the first one that exists. Outer blanks, a leading slash, query and fragment, an https
// host and backslashes all drop out first. Percent escapes are decoded too: a1%62%32c3 becomes
// a1b2c3.
TEST(NormalizeAssetPath, GivesTheCandidateKeysOfKnownFolders) {
    Keys uploads = std::vector<std::string>{"react-uploads/a1b2c3.png", "public-uploads/a1b2c3.png", "uploads/a1b2c3.png"};
    EXPECT_EQ(normalize_asset_path("uploads/a1b2c3.png"), uploads);
    EXPECT_EQ(normalize_asset_path("  /uploads/a1b2c3.png?x=1#top "), uploads);
    EXPECT_EQ(normalize_asset_path("https://cdn.example.com/uploads/a1b2c3.png"), uploads);
    EXPECT_EQ(normalize_asset_path("\\uploads\\a1b2c3.png"), uploads);
    EXPECT_EQ(normalize_asset_path("uploads/a1%62%32c3.png"), uploads);
    // The archive folder gives two keys, with no plain one, and keeps the nested path below
    // preview.
    EXPECT_EQ(normalize_asset_path("archive/uploads/preview/2024/x.jpg"),
              (Keys{{"react-archive-uploads/preview/2024/x.jpg", "public-archive-uploads/preview/2024/x.jpg"}}));
    // Each of these must give no key at all: nested, empty or dot segments, other schemes, a drive
    // letter, an unknown folder, a byte that is not UTF-8, a control character.
    for (const char* none :
         {"uploads/sub/a.png", "uploads//a.png", "ftp://h/uploads/a.png", "uploads/a.png/", "https://host-only",
          "archive/uploads/other/a.png", "uploads/./a.png", "uploads/../a.png", "c:/uploads/a.png", "uploads/",
          "uplo", "images/a1b2c3.png", "uploads/a%FF.png", "uploads/a\x01.png", "", "data:text/plain,abc"})
        EXPECT_EQ(normalize_asset_path(none), std::nullopt) << none;
}

class AssetStore : public testing::DatabaseTest {
protected:
    // The table must exist before the first lookup, because the process keeps its first answer
    // about the table's presence.
    static void SetUpTestSuite() {
        db().exec("CREATE SCHEMA q47_assets; CREATE TABLE q47_assets.files (path text PRIMARY KEY, content bytea, "
                  "size_bytes bigint, sha256 text)");
    }
    // A negative size means the real byte count. An explicit one lets a test declare a large file
    // without storing it. Hex keeps binary content intact inside the SQL text.
    static void store(const std::string& path, const std::string& bytes, std::int64_t size = -1) {
        db().exec("INSERT INTO q47_assets.files (path, content, size_bytes) VALUES ('" + path + "', decode('" +
                  encoding::hex_encode(bytes) + "', 'hex'), " +
                  std::to_string(size < 0 ? static_cast<std::int64_t>(bytes.size()) : size) + ")");
    }
};

// Only the eight signature bytes are real PNG data, so the type has to come from the leading bytes
// and not from decoding the picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

TEST_F(AssetStore, ImagesBecomeDataUrlsFromTheFirstCandidateThatExists) {
    ASSERT_EQ(asset_store_exists(pool()), true);
    // No react-uploads row exists, so the second candidate must win over the third. The different
    // image types show which row answered.
    store("public-uploads/logo0001.png", kPng);
    store("uploads/logo0001.png", "\xFF\xD8\xFF-jpeg");
    auto url = load_asset_file(pool(), std::string("uploads/logo0001.png"));
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "data:image/png;base64," + encoding::base64_encode(kPng));

    store("react-uploads/photo002.jpg", "\xFF\xD8\xFF-jpeg");
    EXPECT_EQ(*load_asset_file(pool(), std::string("uploads/photo002.jpg")),
              "data:image/jpeg;base64," + encoding::base64_encode("\xFF\xD8\xFF-jpeg"));
    // The explicit length of 16 keeps the zero bytes, which would otherwise end the string after
    // five characters.
    store("react-uploads/photo001.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    EXPECT_EQ(load_asset_file(pool(), std::string("/uploads/photo001.webp"))->value_or("").substr(0, 23),
              "data:image/webp;base64,");
    // Files above 8 MiB count as absent.
    store("react-uploads/huge0001.png", kPng, 8388609);
    // The content is only 12 bytes, so it is the size_bytes column, one above 8388608, that
    // decides.
    EXPECT_EQ(*load_asset_file(pool(), std::string("uploads/huge0001.png")), std::nullopt);
}

TEST_F(AssetStore, ReferencesThatAreDataUrlsOrNothingNeedNoQuery) {
    EXPECT_EQ(*load_asset_file(pool(), std::nullopt), std::nullopt);
    EXPECT_EQ(*load_asset_file(pool(), std::string("   ")), std::nullopt);
    EXPECT_EQ(*load_asset_file(pool(), std::string(" data:image/jpeg;base64,AAAA ")), "data:image/jpeg;base64,AAAA");
    EXPECT_EQ(*load_asset_file(pool(), std::string("data:image/gif;base64,AAAA")), std::nullopt);
}

TEST_F(AssetStore, MissesAreCachedAndAFullCacheStartsOver) {
    store("react-uploads/anim0001.gif", "GIF89a....");
    // The row exists, but GIF is not an accepted type, so the result is a miss like that of an
    // absent file.
    EXPECT_EQ(*load_asset_file(pool(), std::string("uploads/anim0001.gif")), std::nullopt);
    // Replaced by a picture afterwards: the cached miss still answers.
    db().exec("UPDATE q47_assets.files SET content = decode('" + encoding::hex_encode(kPng) +
              "', 'hex') WHERE path = 'react-uploads/anim0001.gif'");
    EXPECT_EQ(*load_asset_file(pool(), std::string("uploads/anim0001.gif")), std::nullopt);

    // The loop watches the size instead of counting, since earlier lookups may already fill part
    // of the cache. The names are distinct and not stored, so misses take up entries too.
    for (int i = 0; asset_cache_size() < kAssetCacheLimit; ++i)
        ASSERT_TRUE(load_asset_file(pool(), "uploads/fill" + std::to_string(1000 + i) + ".png"));
    EXPECT_EQ(asset_cache_size(), kAssetCacheLimit);
    ASSERT_TRUE(load_asset_file(pool(), std::string("uploads/one-more.png")));
    // The lookup that finds the cache full empties it and then adds its own entry, which leaves
    // one.
    EXPECT_EQ(asset_cache_size(), 1u);
    // The reset forgot the miss, so the picture is found now.
    EXPECT_TRUE(load_asset_file(pool(), std::string("uploads/anim0001.gif"))->has_value());
}

TEST_F(AssetStore, ADatabaseFailureIsA500AndCachesNothing) {
    db().exec("ALTER TABLE q47_assets.files RENAME TO files_gone");
    std::size_t before = asset_cache_size();
    // The name must be one not looked up before, or the cache would answer without reaching the
    // renamed table.
    auto r = load_asset_file(pool(), std::string("uploads/never001.png"));
    // The name is restored before the assertions, so a failure here cannot leave later tests
    // without the table.
    db().exec("ALTER TABLE q47_assets.files_gone RENAME TO files");
    ASSERT_FALSE(r);
    EXPECT_EQ(to_response(std::move(r).error()).status, 500);
    EXPECT_EQ(asset_cache_size(), before);
}

}  // namespace
}  // namespace tessaro::assets
