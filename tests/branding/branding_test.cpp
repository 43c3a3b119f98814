// The public branding of an organisation from its stored settings.
#include <gtest/gtest.h>

#include "branding/branding.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"

namespace tessaro::branding {
namespace {

using namespace tessaro::testing;

// A single label is enough and may begin or end with a hyphen, which the custom domain of the
// settings form does not allow. The whole name is limited to 253 bytes, and a single label may use
// them all.
TEST(DomainNames, LabelsOfLettersDigitsHyphensAndUnderscores) {
    for (const char* ok : {"example.com", "localhost", "my_host.example", "例子.中国", "-a-.b"}) EXPECT_TRUE(is_valid_domain_name(ok)) << ok;
    for (std::string bad : {std::string(""), std::string("a..b"), std::string(".a"), std::string("a."),
                            std::string("a b.com"), std::string("a@b.com"), std::string(254, 'a')})
        EXPECT_FALSE(is_valid_domain_name(bad)) << bad;
    EXPECT_TRUE(is_valid_domain_name(std::string(253, 'a')));
}

TEST(PublicBranding, ReadsTheOrganisationsSettings) {
    const TestDatabase& db = shared_database();
    const db::DbPool& pool = shared_pool();

    // This must run before the insert below: it expects organisation 4 to have no settings yet.
    // The suffix list is then left out of the JSON altogether.
    auto empty = load_public_branding(pool, 4);
    ASSERT_TRUE(empty);
    EXPECT_EQ(dump_json(serialize_branding(*empty)),
              R"({"favicon":null,"logo":null,"show_favicon":true,"show_logo":true,"title":""})");

    std::string logo = "data:image/png;base64,iVBORw0KGgo=";
    // Organisation 5 gets a title as well, to show that another organisation's rows are not picked
    // up. The favicon flag is 'true' instead of '1', which counts as off, so the stored image is
    // withheld.
    db.exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES "
            "(4, 'web_site_title', ' 新标题 '), (5, 'web_site_title', 'other'), "
            "(4, 'web_site_logo', " + sql_text(logo) + "), (4, 'web_site_logo_show', ' 1 '), "
            "(4, 'web_favicon_logo', " + sql_text(logo) + "), (4, 'web_favicon_logo_show', 'true'), "
            "(4, 'account_append_show', '1'), "
            "(4, 'account_suffix', ' @Example.com ,EXAMPLE.COM， my_corp.cn,, a..b, two words')");
    auto b = load_public_branding(pool, 4);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "新标题");
    EXPECT_TRUE(b->show_logo);
    EXPECT_EQ(b->logo, logo);
    EXPECT_FALSE(b->show_favicon);
    EXPECT_FALSE(b->favicon);
    EXPECT_EQ(b->account_suffixes, (std::vector<std::string>{"Example.com", "my_corp.cn"}));

    // The suffix text stays stored. Turning the switch off removes the key instead of giving an
    // empty list.
    db.exec("UPDATE vorn_common.think_config SET value = '0' WHERE name = 'account_append_show'");
    EXPECT_FALSE(serialize_branding(*load_public_branding(pool, 4)).contains("account_suffixes"));
}

}  // namespace
}  // namespace tessaro::branding
