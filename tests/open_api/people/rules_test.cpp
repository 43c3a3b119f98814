// The pure rules of the open directory writers: status words, the code of a people-area refusal, the
// character limits and the records' second member names.
#include <gtest/gtest.h>

#include "core/http/json_decode.hpp"
#include "open_api/people/people_records.hpp"
#include "open_api/people/people_rules.hpp"

namespace tessaro::open_api::people {
namespace {

TEST(OpenPeopleRules, StatusWords) {
    EXPECT_EQ(parse_user_status(false, "active"), false);
    EXPECT_EQ(parse_user_status(std::nullopt, " Disabled "), false);
    EXPECT_EQ(parse_user_status(std::nullopt, "ENABLED"), true);
    EXPECT_EQ(parse_user_status(std::nullopt, "left\u3000"), false);
    EXPECT_EQ(parse_user_status(std::nullopt, "resigned"), std::nullopt);
    EXPECT_EQ(parse_user_status(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(parse_user_status(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(trim_lowercase_text(" ÄbC "), "Äbc");
}

TEST(OpenPeopleRules, RefusalCodes) {
    struct Case {
        ApiError error;
        std::string code;
    };
    const Case cases[] = {{{400, "常用区域最多只能选择 3 个"}, "COMMON_AREA_LIMIT_EXCEEDED"},
                          {{400, "常用区域 ID 无效"}, "INVALID_PARAMS"},
                          {{403, "当前账号没有此权限"}, "FORBIDDEN"},
                          {{404, "x"}, "NOT_FOUND"},
                          {{409, "y"}, "CONFLICT"},
                          {{500, "数据操作失败"}, "FORBIDDEN"}};
    for (const auto& c : cases) {
        OpenFailure f = map_user_error_to_open_code(Failure(c.error));
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.status, c.error.status);
        EXPECT_EQ(f.message, c.error.message);
    }
    EXPECT_EQ(map_user_error_to_open_code(Failure(ApiError{500, "数据操作失败"}), "CONFLICT").code, "CONFLICT");
    EXPECT_EQ(map_user_error_to_open_code(Failure(ApiError{403, "z"}), "CONFLICT").code, "FORBIDDEN");
}

TEST(OpenPeopleRules, LimitsCountCharacters) {
    std::string chinese;
    for (int i = 0; i < 20; ++i) chinese += "电";
    EXPECT_FALSE(exceeds_20_chars(chinese));
    EXPECT_TRUE(exceeds_20_chars(chinese + "1"));
    EXPECT_FALSE(exceeds_128_chars(std::string(128, 'a')));
    EXPECT_TRUE(exceeds_128_chars(std::string(129, 'a')));
    EXPECT_FALSE(exceeds_128_chars(std::nullopt));
    EXPECT_TRUE(empty_or_over_1000_chars(std::string()));
    EXPECT_FALSE(empty_or_over_1000_chars(std::string(" ")));
    EXPECT_EQ(id_json_object(std::nullopt, 7), (Json{{"id", 7}}));
}

template <class T>
std::string read(const char* text) {
    T out{};
    json_decode::DecodeError err;
    if (!json_decode::decode(Json::parse(text), out, err)) return "refused: " + err.text();
    return "read";
}

TEST(OpenPeopleRules, RecordsReadSecondNamesButNotBoth) {
    EXPECT_EQ(read<OpenDeptInput>(R"({"pid": 7})"), "read");
    EXPECT_EQ(read<OpenDeptInput>(R"({"pid": 7, "parent_id": 8})"), "refused: duplicate field `parent_id`");
    EXPECT_EQ(read<OpenDeptInput>(R"(["a", null, null, null, null, null])"),
              "refused: invalid length 6, expected struct OpenDeptInput with 7 elements");
    EXPECT_EQ(read<BatchUserItem>(R"({"name": "张", "user_num": "E1"})"), "read");
    EXPECT_EQ(read<BatchUserItem>(R"({"real_name": "张", "card": "1", "card_no": "2"})"), "refused: duplicate field `card`");
    EXPECT_EQ(read<BatchUserItem>(R"({"real_name": "张", "department_id": "7"})"),
              "refused: department_id: invalid type: string \"7\", expected i32");
    EXPECT_EQ(read<BatchUserItem>(R"({"real_name": null})"), "refused: real_name: invalid type: null, expected a string");
    EXPECT_EQ(read<BatchUpsertUsersInput>(R"({"items": [{"phone": "1"}]})"), "refused: items[0]: missing field `real_name`");
    EXPECT_EQ(read<OpenCreateUserInput>(R"({"username": "u", "name": "n", "role": null, "x": [{}]})"), "read");
    EXPECT_EQ(read<OpenUpdateUserInput>(R"({"enabled": false, "username": 1, "password": 2})"), "read");
}

}  // namespace
}  // namespace tessaro::open_api::people
