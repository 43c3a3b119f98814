// The legacy media store: reading a stored photo back as its type and bytes.
#include <gtest/gtest.h>

#include "core/db/pool.hpp"
#include "open_api/legacy_media.hpp"
#include "support/shared_db.hpp"
#include "support/test_db.hpp"

namespace tessaro::open_api {
namespace {

TEST(LegacyFileLink, FindsTheMediaIdAndHashAnywhereInTheText) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> id;
        std::string hash;
    };
    const Case cases[] = {
        {"/apikey.php/media/file/12/ABCdef", 12, "abcdef"},
        {"https://host:3281/x/apikey.php/media/file/+7/aa/bb?sig=1", 7, "aa"},
        {"/apikey.php/media/file/9?x=/1/2", 9, ""},
        {"/apikey.php/media/file/9/", 9, ""},
        {"/apikey.php/media/file/0/aa", std::nullopt, ""},
        {"/apikey.php/media/file/-3/aa", std::nullopt, ""},
        {"/apikey.php/media/file/1x/aa", std::nullopt, ""},
        {"/apikey.php/media/file/99999999999999999999/aa", std::nullopt, ""},
        {"/apikey.php/media/face/3/aa", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        auto link = parse_legacy_file_url(c.text);
        EXPECT_EQ(link.has_value(), c.id.has_value()) << c.text;
        if (link && c.id) {
            EXPECT_EQ(link->media_id, *c.id) << c.text;
            EXPECT_EQ(link->hash, c.hash) << c.text;
        }
    }
}

TEST(LegacyMedia, ReadsTheRowOfTheOrganisation) {
    const tessaro::testing::TestDatabase& db = tessaro::testing::shared_database();
    const db::DbPool& pool = tessaro::testing::shared_pool();
    std::string ok = db.scalar("INSERT INTO attendance_native.legacy_media (org_num, mime_type, data_base64) "
                               "VALUES (7, 'image/png', E' aGk=\\n') RETURNING id");
    std::string bad = db.scalar("INSERT INTO attendance_native.legacy_media (org_num, data_base64) "
                                "VALUES (7, 'not base64') RETURNING id");
    std::string empty = db.scalar("INSERT INTO attendance_native.legacy_media (org_num) VALUES (7) RETURNING id");

    auto found = load_legacy_media(pool, 7, std::stoll(ok));
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->mime_type, "image/png");
    EXPECT_EQ((*found)->bytes, "hi");
    for (const std::string& id : {bad, empty}) {
        auto none = load_legacy_media(pool, 7, std::stoll(id));
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
    }
    auto other_org = load_legacy_media(pool, 8, std::stoll(ok));
    ASSERT_TRUE(other_org);
    EXPECT_FALSE(*other_org);

    // Without the tables: the database error is handed back.
    tessaro::testing::TestDatabase bare(tessaro::testing::TestDatabase::From::BaseOnly);
    db::PoolOptions options;
    options.limits = {8, 4, 1};
    auto bare_pool = db::DbPool::open(bare.url(), options);
    ASSERT_TRUE(bare_pool);
    EXPECT_FALSE(load_legacy_media(*bare_pool, 7, 1));
}

}  // namespace
}  // namespace tessaro::open_api
