// Face archives without a server: which account a file name designates, and the quality hints.
#include <gtest/gtest.h>

#include "lcd_face/face_match.hpp"
#include "lcd_face/import_hints.hpp"

namespace tessaro::lcd_face {
namespace {

// Flattens the result to text so that the table below can hold ids and failures in one column; any
// failure other than an ambiguous name reads "unmatched".
std::string match(std::string_view stem, const FaceMatchIndex& index) {
    auto m = match_face_file_name(stem, index);
    if (auto* id = std::get_if<std::int32_t>(&m)) return std::to_string(*id);
    return std::get<MatchFailure>(m) == MatchFailure::AmbiguousName ? "ambiguous" : "unmatched";
}

TEST(FaceFileNameMatch, WholeNameFirstThenPartsThenTheUniqueRealName) {
    // Accounts 1 and 2 share a real name, which makes it ambiguous. Account 5 has a separator
    // inside its login name, and account 6 equals the part after it.
    FaceMatchIndex index({
        {1, "zhangsan", "张三", "E1024", "", ""},
        {2, "zhang2", "张三", "", "", ""},
        {3, " LiSi ", "李四", "", "C-77", "ding_9"},
        {4, "wang", "  ", "", "", ""},
        {5, "a-b", "", "", "", ""},
        {6, "b", "", "", "", ""},
    });
    // The whole stem is tried first: "a-b" gives 5, where splitting would reach "b", account 6. Of
    // the parts only the first and last count, so "x-b_y" finds nothing. A real name works only as
    // the whole stem, hence 3 for "李四" but no match for "李四_x".
    struct Case {
        const char* stem;
        const char* expected;
    } cases[] = {
        {"zhangsan", "1"},      {" ZHANGSAN ", "1"},   {"e1024", "1"},          {"张三", "ambiguous"},
        {"李四", "3"},          {"lisi", "3"},         {"c-77", "3"},           {"DING_9", "3"},
        {"zhangsan_张三", "1"}, {"E1024-张三", "1"},   {"张三_E1024", "1"},     {"x_y_lisi", "3"},
        {"lisi_x_y", "3"},      {"x lisi", "3"},       {"张三 x", "unmatched"}, {"", "unmatched"},
        {"   ", "unmatched"},   {"nobody", "unmatched"}, {"a-b", "5"},          {"x-b_y", "unmatched"},
        {"李四_x", "unmatched"},
    };
    for (const auto& c : cases) EXPECT_EQ(match(c.stem, index), c.expected) << c.stem;
    EXPECT_EQ(index.display_name(1), "张三");
    EXPECT_EQ(index.display_name(4), "wang");  // a blank real name gives the login name
}

TEST(QualityManifest, AnObjectOfHintsOrNothing) {
    auto hints = parse_quality_manifest(
        R"({"A.JPG": {"quality_status": "ready", "quality_score": 0.9}, "Dir/B.png": {"quality_status": "x", "error_reason": "r"}})");
    ASSERT_TRUE(hints);
    ASSERT_EQ(hints->size(), 2u);
    // The key "A.JPG" is found through the bare file name, ignoring case, whatever the folder.
    const auto* a = find_quality_hint(*hints, "a.jpg", "x/a.jpg");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->quality_status, "ready");
    EXPECT_FLOAT_EQ(*a->quality_score, 0.9f);
    EXPECT_EQ(find_quality_hint(*hints, "b.png", "dir/b.png")->error_reason, "r");
    // A key that includes a folder needs the full path.
    EXPECT_FALSE(find_quality_hint(*hints, "b.png", "b.png"));
    // One bad entry rejects the whole manifest, and so does a repeated key, which many JSON
    // parsers accept silently.
    for (const char* broken : {"[]", "not json", R"({"a.jpg": {"quality_score": 1}})", R"({"a.jpg": "ready"})",
                               R"({"a.jpg": {"quality_status": 5}})", R"({"a.jpg": {"quality_status": "ready", "quality_score": "1"}})",
                               R"({"a.jpg": {"quality_status": "ready", "quality_status": "no_face"}})"})
        EXPECT_FALSE(parse_quality_manifest(broken)) << broken;
    EXPECT_TRUE(parse_quality_manifest(R"({"a.jpg": {"quality_status": "ready", "quality_score": null}})"));
}

}  // namespace
}  // namespace tessaro::lcd_face
