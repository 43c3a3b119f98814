// The pure rules of the open directory writers: status words, the code of a people-area refusal, the
// character limits and the records' second member names.
#include <gtest/gtest.h>

#include "open_api/people/people_records.hpp"
#include "open_api/people/people_rules.hpp"

namespace tessaro::open_api::people {
namespace {

// The flag is weighed before the word: false beside "active" gives false. Without a flag the word
// decides, trimmed and read without regard to case. An unknown, empty or absent word gives no
// value, which is a different answer from false.
TEST(OpenPeopleRules, StatusWords) {
    EXPECT_EQ(parse_user_status(false, "active"), false);
    EXPECT_EQ(parse_user_status(std::nullopt, " Disabled "), false);
    EXPECT_EQ(parse_user_status(std::nullopt, "ENABLED"), true);
    // The blank here is the ideographic space U+3000, so trimming has to go beyond the ASCII
    // blanks.
    EXPECT_EQ(parse_user_status(std::nullopt, "left\u3000"), false);
    EXPECT_EQ(parse_user_status(std::nullopt, "resigned"), std::nullopt);
    EXPECT_EQ(parse_user_status(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(parse_user_status(std::nullopt, std::nullopt), std::nullopt);
    // Lowering touches ASCII letters only: C becomes c, while Ä keeps its case.
    EXPECT_EQ(trim_lowercase_text(" ÄbC "), "Äbc");
}

TEST(OpenPeopleRules, RefusalCodes) {
    struct Case {
        ApiError error;
        std::string code;
    };
    // The status alone does not settle a 400: the limit text has a code of its own, and the other
    // text falls to INVALID_PARAMS. The 500 has no code of its own and takes the default fallback,
    // FORBIDDEN.
    const Case cases[] = {{{400, "常用区域最多只能选择 3 个"}, "COMMON_AREA_LIMIT_EXCEEDED"},
                          {{400, "常用区域 ID 无效"}, "INVALID_PARAMS"},
                          {{403, "当前账号没有此权限"}, "FORBIDDEN"},
                          {{404, "x"}, "NOT_FOUND"},
                          {{409, "y"}, "CONFLICT"},
                          {{500, "数据操作失败"}, "FORBIDDEN"}};
    for (const auto& c : cases) {
        // Only the code is derived; status and message must come through unchanged, so a 500 stays
        // a 500 even under the code FORBIDDEN.
        OpenFailure f = map_user_error_to_open_code(Failure(c.error));
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.status, c.error.status);
        EXPECT_EQ(f.message, c.error.message);
    }
    // The second argument replaces the fallback and nothing else: the 500 now becomes CONFLICT,
    // while a 403 still maps to FORBIDDEN by its status.
    EXPECT_EQ(map_user_error_to_open_code(Failure(ApiError{500, "数据操作失败"}), "CONFLICT").code, "CONFLICT");
    EXPECT_EQ(map_user_error_to_open_code(Failure(ApiError{403, "z"}), "CONFLICT").code, "FORBIDDEN");
}

TEST(OpenPeopleRules, LimitsCountCharacters) {
    std::string chinese;
    // Each of these characters takes three bytes in UTF-8, so the text is 60 bytes long but 20
    // characters. A limit that counted bytes would refuse it; the added "1" makes the 21st
    // character.
    for (int i = 0; i < 20; ++i) chinese += "电";
    EXPECT_FALSE(exceeds_20_chars(chinese));
    EXPECT_TRUE(exceeds_20_chars(chinese + "1"));
    EXPECT_FALSE(exceeds_128_chars(std::string(128, 'a')));
    EXPECT_TRUE(exceeds_128_chars(std::string(129, 'a')));
    // An absent value is never too long, so an optional field needs no check before the call.
    EXPECT_FALSE(exceeds_128_chars(std::nullopt));
    // A present but empty text is refused, yet a single blank passes: this rule does not trim, so
    // a caller that minds blanks must trim first.
    EXPECT_TRUE(empty_or_over_1000_chars(std::string()));
    EXPECT_FALSE(empty_or_over_1000_chars(std::string(" ")));
    // With no value as the first argument, the result is an object that holds the id alone.
    EXPECT_EQ(id_json_object(std::nullopt, 7), (Json{{"id", 7}}));
}

// "read", or the refusal: "refused: <text>" as JSON of the wrong shape (422), "malformed: <text>" as
// text that is not the record (400).
template <class T>
std::string read(const char* text) {
    // The decoded record is thrown away; the tests judge only the outcome and the text gathered in
    // err.
    T out{};
    RecordError err;
    // Json::parse runs first, so a test body must be valid JSON in itself. What is checked here is
    // whether that JSON fits the record.
    if (!decode_open_value(Json::parse(text), out, err))
        return (err.malformed ? "malformed: " : "refused: ") + err.at.text();
    return "read";
}

TEST(OpenPeopleRules, RecordsReadSecondNamesButNotBoth) {
    EXPECT_EQ(read<OpenDeptInput>(R"({"pid": 7})"), "read");
    // Both names fill one member, so sending both is a duplicate even if the values were equal.
    // The text uses parent_id, whichever name was sent.
    EXPECT_EQ(read<OpenDeptInput>(R"({"pid": 7, "parent_id": 8})"), "refused: duplicate field `parent_id`");
    // An array fills the members by position. Six values are one short of seven, and the nulls
    // count as values.
    EXPECT_EQ(read<OpenDeptInput>(R"(["a", null, null, null, null, null])"),
              "refused: invalid length 6, expected struct OpenDeptInput with 7 elements");
    EXPECT_EQ(read<BatchUserItem>(R"({"name": "张", "user_num": "E1"})"), "read");
    EXPECT_EQ(read<BatchUserItem>(R"({"real_name": "张", "card": "1", "card_no": "2"})"), "refused: duplicate field `card`");
    // A number inside a string is not converted, so "7" is refused where 7 would be read.
    EXPECT_EQ(read<BatchUserItem>(R"({"real_name": "张", "department_id": "7"})"),
              "refused: department_id: invalid type: string \"7\", expected i32");
    // A null in a required text member is a wrong type, while leaving the member out is reported
    // as a missing field, as the next case shows.
    EXPECT_EQ(read<BatchUserItem>(R"({"real_name": null})"), "refused: real_name: invalid type: null, expected a string");
    EXPECT_EQ(read<BatchUpsertUsersInput>(R"({"items": [{"phone": "1"}]})"), "refused: items[0]: missing field `real_name`");
    // The member x is unknown and is skipped whatever it holds, and a null role reads like one not
    // sent.
    EXPECT_EQ(read<OpenCreateUserInput>(R"({"username": "u", "name": "n", "role": null, "x": [{}]})"), "read");
    // An update has no username or password member, so even numbers under those names are skipped
    // instead of refused.
    EXPECT_EQ(read<OpenUpdateUserInput>(R"({"enabled": false, "username": 1, "password": 2})"), "read");
}

// The directory records' own reading beside the attendance records': a member under both names is
// refused before any value is looked at, a refusal names the member by its own name, and every wrong
// length of the array form is JSON of the wrong shape naming the length sent.
TEST(OpenPeopleRules, RecordsReadTheDirectoryWay) {
    // Each row carries a pointer to one instantiation of read, which lets a single table cover
    // several record types.
    struct Case {
        std::string (*reader)(const char*);
        const char* body;
        const char* result;
    };
    // The first row has a wrong type in name as well, yet the duplicate is what gets reported. Two
    // nulls still count as a duplicate. Paths follow the form sent: items[0].parent_id inside
    // objects, [2] or [0][0] inside arrays. Of the 21 members of the create record, ["u", "n"]
    // fills the first two and is enough, while ["u"] is not; the update record reads even an empty
    // array.
    const Case cases[] = {
        {read<OpenDeptInput>, R"({"name": 5, "pid": 1, "parent_id": 2})", "refused: duplicate field `parent_id`"},
        {read<OpenDeptInput>, R"({"pid": "x"})", "refused: parent_id: invalid type: string \"x\", expected i32"},
        {read<OpenDeptInput>, R"({"pid": null, "parent_id": null})", "refused: duplicate field `parent_id`"},
        {read<OpenDeptInput>, R"([5])", "refused: invalid length 1, expected struct OpenDeptInput with 7 elements"},
        {read<OpenDeptInput>, R"(["a", null, null, null, null, null, null, null])",
         "refused: invalid length 8, expected struct OpenDeptInput with 7 elements"},
        {read<OpenDeptInput>, R"(["a", null, "x", null, null, null, null])",
         "refused: [2]: invalid type: string \"x\", expected i32"},
        {read<BatchUpsertDeptsInput>, R"({"departments": [{"pid": "x"}]})",
         "refused: items[0].parent_id: invalid type: string \"x\", expected i32"},
        {read<BatchUpsertDeptsInput>, R"({"items": [{}, {"pid": 1, "parent_id": 2}]})",
         "refused: items[1]: duplicate field `parent_id`"},
        {read<BatchUpsertDeptsInput>, R"([[], []])",
         "refused: invalid length 2, expected struct BatchUpsertDeptsInput with 1 elements"},
        {read<BatchUpsertDeptsInput>, R"([[["a", null, null, null, null, null, null]]])", "read"},
        {read<OpenCreateUserInput>, R"({"username": 5, "name": "a", "real_name": "b"})",
         "refused: duplicate field `real_name`"},
        {read<OpenCreateUserInput>, R"({"name": "a", "real_name": "b"})", "refused: duplicate field `real_name`"},
        {read<OpenCreateUserInput>, R"({"username": "u", "name": "n", "area_ids": [1, "x"]})",
         "refused: common_area_ids[1]: invalid type: string \"x\", expected i32"},
        {read<OpenCreateUserInput>, R"(["u", "n"])", "read"},
        {read<OpenCreateUserInput>, R"(["u"])",
         "refused: invalid length 1, expected struct OpenCreateUserInput with 21 elements"},
        {read<OpenUpdateUserInput>, R"([])", "read"},
        {read<OpenUpdateUserInput>, R"({"department": 1, "department_id": 2})", "refused: duplicate field `department_id`"},
        {read<BatchUserItem>, R"(["x"])", "refused: invalid length 1, expected struct BatchUserItem with 13 elements"},
        {read<BatchUserItem>, R"([null, null, null, "n", null, null, null, null, null, null, null, null, null, null])",
         "refused: invalid length 14, expected struct BatchUserItem with 13 elements"},
        {read<BatchUserItem>, R"({"phone": 1, "name": "a", "real_name": "b"})", "refused: duplicate field `real_name`"},
        {read<BatchUpsertUsersInput>, R"({"users": [{"name": 1}]})",
         "refused: items[0].real_name: invalid type: integer `1`, expected a string"},
        {read<BatchUpsertUsersInput>, R"([])",
         "refused: invalid length 0, expected struct BatchUpsertUsersInput with 1 elements"},
        {read<BatchUpsertUsersInput>, R"([[{"real_name": "a", "card": "1", "card_no": "2"}]])",
         "refused: [0][0]: duplicate field `card`"},
    };
    // The body is streamed into the failure text because the rows share this one line, which alone
    // would not tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.reader(c.body), c.result) << c.body;
}

}  // namespace
}  // namespace tessaro::open_api::people
