// Without the asset store's table: references resolve to nothing after one presence query, and the
// answer holds even when the table appears later.
#include <gtest/gtest.h>

#include "assets/asset_store.hpp"
#include "support/shared_db.hpp"
#include "support/test_db.hpp"

namespace tessaro::assets {
namespace {

TEST(AssetStoreAbsent, OneQueryPerProcessDecides) {
    const testing::TestDatabase& db = testing::shared_database();
    const db::DbPool& pool = testing::shared_pool();
    EXPECT_EQ(*load_asset_file(pool, std::string("uploads/logo0001.png")), std::nullopt);
    EXPECT_EQ(*asset_store_exists(pool), false);

    db.exec("CREATE SCHEMA q47_assets; CREATE TABLE q47_assets.files (path text PRIMARY KEY, content bytea, "
            "size_bytes bigint, sha256 text); INSERT INTO q47_assets.files VALUES ('react-uploads/logo0002.png', "
            "'\\x89504e470d0a1a0a'::bytea, 8, '')");
    EXPECT_EQ(*asset_store_exists(pool), false);
    EXPECT_EQ(*load_asset_file(pool, std::string("uploads/logo0002.png")), std::nullopt);
}

}  // namespace
}  // namespace tessaro::assets
