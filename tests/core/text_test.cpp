// Text helpers: UTF-8 validity, Unicode trimming, character counts and percent-escapes; opening
// stored secrets.
#include <gtest/gtest.h>

#include "core/stored_secret.hpp"
#include "core/text.hpp"

namespace tessaro::text {
namespace {

TEST(Utf8, RejectsMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8("plain 名字 😀"));
    for (std::string bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe5\x90"})
        EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
    EXPECT_EQ(make_valid_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\n名字 \u3000"), "名字");
    EXPECT_EQ(trim("\u00a0 x y \u2003"), "x y");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\u200bx"), "\u200bx");  // a zero-width space is not white space
}

TEST(CharCount, CountsScalarValues) {
    EXPECT_EQ(char_count("abc"), 3u);
    EXPECT_EQ(char_count("名字😀"), 3u);
}

struct PercentCase {
    const char* in;
    bool plus_is_space;
    std::string out;
};

TEST(PercentDecode, DecodesWholeEscapesAndKeepsTheRest) {
    const PercentCase cases[] = {
        {"a%20b", false, "a b"},
        {"%E5%90%8D", false, "名"},
        {"%2b%2B", false, "++"},         // either case of hexadecimal digit
        {"%41", false, "A"},             // an escape that ends the text
        {"%00", false, std::string(1, '\0')},
        {"a+b", true, "a b"},
        {"a+b", false, "a+b"},
        {"100%", false, "100%"},         // nothing after the "%"
        {"%4", false, "%4"},             // one digit only
        {"%zz%g1", false, "%zz%g1"},     // not hexadecimal
        {"%%41", false, "%A"},           // a "%" that is not an escape, then one that is
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.in, c.plus_is_space), c.out) << c.in << " plus_is_space=" << c.plus_is_space;
}

TEST(CsvField, IsQuotedOnlyWhenItMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"  spaced  ", "  spaced  "},  // blanks are kept, unquoted
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"名,字", "\"名,字\""},
    };
    for (const auto& [field, written] : cases) EXPECT_EQ(csv_field(field), written) << field;
}

TEST(StoredSecret, ClearValuesAreTrimmedAndSealedOnesReadAsEmpty) {
    const std::pair<const char*, const char*> cases[] = {
        {"  key-1 \u3000", "key-1"}, {"enc:v1:abc", ""}, {" enc:v2:abc", ""}, {"enc:v3:abc", "enc:v3:abc"}, {"", ""}};
    for (const auto& [stored, opened] : cases) EXPECT_EQ(open_stored_secret(stored).text_or_empty(), opened) << stored;
}

}  // namespace
}  // namespace tessaro::text
