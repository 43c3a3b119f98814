// The organisation's default list size: its setting row, read as one of the five sizes.
#include <gtest/gtest.h>

#include "list_display/list_display.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"

namespace tessaro::list_display {
namespace {

using namespace tessaro::testing;

// Checks the two steps of reading the setting: load_list_display fetches an organisation's row,
// and parse_list_display_size turns its text into a size, with 10 for whatever is not an offered
// size. The steps are tried apart and then joined on a stored row.
TEST(ListDisplay, TheStoredSizeOrTen) {
    struct Case {
        std::optional<std::string> stored;
        std::int32_t size;
    };
    // 99999999999 does not fit in 32 bits and must give 10 rather than a wrapped number.
    std::vector<Case> cases = {{"25", 25}, {" 25 ", 25}, {"+25", 25}, {"3", 3}, {"50", 50}, {"20", 10},
                               {"abc", 10}, {"-5", 10}, {"", 10},   {"+", 10}, {"99999999999", 10}, {std::nullopt, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_list_display_size(c.stored), c.size) << c.stored.value_or("null");
    EXPECT_EQ(parse_list_display_size(std::nullopt), 10);

    const TestDatabase& db = shared_database();
    const db::DbPool& pool = shared_pool();
    // The outer value tells whether the query worked, the inner one whether there is a row; a
    // missing row is not an error.
    EXPECT_FALSE(*load_list_display(pool, 6));
    // Organisation 7's row is there to show that the load picks by organisation. The fixed id 71
    // makes the start of the version predictable.
    db.exec("INSERT INTO vorn_common.think_config (id, org_num, name, value) VALUES "
            "(71, 6, 'default_list_display', '5'), (72, 7, 'default_list_display', '3')");
    auto stored = load_list_display(pool, 6);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->id, 71);
    EXPECT_TRUE((*stored)->version.starts_with("71:"));
    EXPECT_EQ(parse_list_display_size((*stored)->value), 5);
}

}  // namespace
}  // namespace tessaro::list_display
