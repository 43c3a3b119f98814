// The own profile through the real server: the card, the checks of every field with their texts, the
// avatar forms, the common areas, and who may not edit.
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using nlohmann::json;

// Most significant byte first, as PNG stores its numbers: 600 is 0x258 and gives 00 00 02 58. The
// brace list keeps zero bytes, which a C string would end at.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Just the signature and the start of the IHDR chunk, 29 bytes with no checksum or pixels: enough
// to carry a size, not a picture that could be drawn. The 13 is the chunk's data length: two sizes
// of 4 bytes and 5 more. Literals with NUL bytes need their explicit length.
std::string png_url(std::uint32_t w, std::uint32_t h) {
    std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
                        std::string("\x08\x06\0\0\0", 5);
    return "data:image/png;base64," + encoding::base64_encode(bytes);
}

// A JPEG of the given size whose comment segments make it about `bytes` long.
std::string jpeg_url(std::uint16_t w, std::uint16_t h, std::size_t bytes = 0) {
    // Each comment segment adds 65537 bytes: the marker and length field take 4, and the length
    // 0xFFFF counts its own 2 bytes, which leaves 65533 of filler. Asked for 262200, the loop runs
    // four times and reaches 262150; the 15 bytes below make it 262165, just above 256 KiB
    // (262144).
    std::string out("\xFF\xD8", 2);
    while (out.size() + 65540 < bytes) out += std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65533, 'c');
    // The frame header stores the height before the width, each high byte first. Its length of 11
    // covers one colour component; the last two bytes are the end marker.
    out += std::string("\xFF\xC0\x00\x0B\x08", 5) + char(h >> 8) + char(h & 0xFF) + char(w >> 8) + char(w & 0xFF) +
           std::string("\x01\x01\x11\x00\xFF\xD9", 6);
    return "data:image/jpeg;base64," + encoding::base64_encode(out);
}

// The tests share one account and its rows, and what one stores the next one finds.
// TheCardOfTheCaller expects exactly the values of the setup, so it has to run before the tests
// that write.
class Profile : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        insert_organisation(db(), {.org_num = 51, .name = "档案公司"});
        insert_department(db(), {.org_num = 51, .id = 510, .name = "研发部"});
        // Four areas, one more than a user may choose, so the limit can be tested with ids that
        // all exist. Each public_id is the number padded to 32 digits.
        db().exec(R"sql(
INSERT INTO ruvodev_dingding.think_area (id, org_num, area_name, disabled, public_id)
SELECT n, 51, n || '区', 0, lpad(n::text, 32, '0') FROM generate_series(5, 8) AS n;
)sql");
        role_ = insert_role(db(), {.org_num = 51, .title = "员工", .rules = "1", .scope = 0});
        readonly_role_ = insert_role(db(), {.org_num = 51, .title = "审计", .rules = "61", .scope = 0, .readonly = true});
        user_ = insert_account(db(), {.org_num = 51, .username = "zhao", .real_name = "赵六", .role_id = role_,
                                      .department_id = 510});
        db().exec("UPDATE vorn_common.think_admin SET nickname = '小赵', phone = '123', email = 'z@a.cn', card = 'C1' "
                  "WHERE id = " + std::to_string(user_));
        token_ = insert_session(db(), user_);
        server_ = &shared_server();
    }
    // The default token is read at each call, so it is the one the setup stored, not the empty
    // initial value.
    static HttpResult put(const json& body, const std::string& token = token_) {
        return server_->client().send_json("PUT", "/api/session/profile", body, with_cookie(token, true));
    }
    static HttpResult get(const std::string& token = token_) {
        return server_->client().get("/api/session/profile", with_cookie(token));
    }
    static std::string column(const std::string& expr) {
        return db().scalar("SELECT " + expr + " FROM vorn_common.think_admin WHERE id = " + std::to_string(user_));
    }
    // The rows add up over the tests, so callers compare the count before and after a request
    // instead of expecting a fixed number.
    static std::string audit_rows() {
        return db().scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'account.profile' AND actor = " +
                           std::to_string(user_));
    }
    static inline ServerProcess* server_ = nullptr;  // the shared one
    static inline int role_ = 0, readonly_role_ = 0, user_ = 0;
    static inline std::string token_;
};

TEST_F(Profile, TheCardOfTheCaller) {
    auto r = get();
    ASSERT_EQ(r.status, 200) << r.body;
    json card = r.json();
    // The whole object is compared, so a field added to or dropped from the card fails here; the
    // order of the keys does not matter.
    EXPECT_EQ(card, json({{"id", user_},
                          {"username", "zhao"},
                          {"real_name", "赵六"},
                          {"nickname", "小赵"},
                          {"phone", "123"},
                          {"email", "z@a.cn"},
                          {"card", "C1"},
                          {"department_name", "研发部"},
                          {"org_name", "档案公司"},
                          {"org_code", ""},
                          {"role", "员工"},
                          {"roles", {"员工"}},
                          {"scope", 0},
                          {"readonly", false},
                          {"login_count", 0},
                          {"last_login_time", ""},
                          {"avatar", nullptr},
                          {"common_area_ids", json::array()},
                          {"common_area_public_ids", json::array()},
                          {"common_areas", json::array()}}));
    // The column holds Unix seconds and the card shows UTC: 1767225909 is 309 seconds, or 5:09
    // minutes, after the start of 2026.
    db().exec("UPDATE vorn_common.think_admin SET loginnum = 3, last_login_time = 1767225909 WHERE id = " +
              std::to_string(user_));
    card = get().json();
    EXPECT_EQ(card["login_count"], 3);
    EXPECT_EQ(card["last_login_time"], "2026-01-01T00:05:09Z");
    EXPECT_EQ(get("unknown").status, 401);
}

TEST_F(Profile, ChecksEveryFieldBeforeWriting) {
    struct Case {
        const char* story;
        json body;
        const char* refusal;  // nullptr: accepted
    };
    const char* name_rule = "姓名不能为空且不超过 64 个字符";
    const char* email_rule = "电子邮箱格式不正确或超过 75 个字符";
    const char* avatar_rule = "头像仅支持 256 KB 以内的 PNG / JPEG 图片或内置 3D 头像";
    // n characters are 3n bytes: the accepted name of 64 has 192 bytes, which shows that the limit
    // counts characters.
    auto chinese = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "名";
        return s;
    };
    // Each body sends one field and breaks one rule, so the text tells which check refused it. The
    // long e-mails add 4 characters to the filler: 71 + 4 = 75 passes, 72 + 4 = 76 does not. The
    // PNG is tiny but 600 wide; the JPEG is 100 x 100 but too many bytes. Area 0 fails as an id,
    // while 99 is a valid id that no row has.
    std::vector<Case> cases = {
        {"name of 64 Chinese characters", {{"real_name", chinese(64)}}, nullptr},
        {"name of 65", {{"real_name", chinese(65)}}, name_rule},
        {"name of white space only", {{"real_name", " \u3000 "}}, name_rule},
        {"nickname of 65", {{"nickname", std::string(65, 'n')}}, "昵称不能超过 64 个字符"},
        {"phone of 21", {{"phone", std::string(21, '1')}}, "联系电话不能超过 20 个字符"},
        {"phone of 20 of any characters", {{"phone", "+86 (010) 1234-5678x"}}, nullptr},
        {"shortest e-mail", {{"email", "a@b.c"}}, nullptr},
        {"second at sign", {{"email", "a@b@c.d"}}, nullptr},
        {"full stop right after the at sign", {{"email", "a@.b"}}, nullptr},
        {"e-mail of 75", {{"email", std::string(71, 'e') + "@b.c"}}, nullptr},
        {"e-mail of 76", {{"email", std::string(72, 'e') + "@b.c"}}, email_rule},
        {"begins with the at sign", {{"email", "@b.c"}}, email_rule},
        {"nothing after the at sign", {{"email", "a@"}}, email_rule},
        {"no full stop after the at sign", {{"email", "a.b@c"}}, email_rule},
        {"ends with a full stop", {{"email", "a@b.c."}}, email_rule},
        {"space inside", {{"email", "a b@c.d"}}, email_rule},
        {"built-in avatar", {{"avatar", "/avatars/avatar-03.jpg"}}, nullptr},
        {"no such built-in avatar", {{"avatar", "/avatars/avatar-09.jpg"}}, avatar_rule},
        {"png of 600 x 400", {{"avatar", png_url(600, 400)}}, "头像尺寸不能超过 512 × 512 像素"},
        {"jpeg over 256 KiB", {{"avatar", jpeg_url(100, 100, 262200)}}, avatar_rule},
        {"four areas", {{"common_area_ids", {5, 6, 7, 8}}}, "常用区域最多只能选择 3 个"},
        {"area id 0", {{"common_area_ids", {0}}}, "常用区域 ID 无效"},
        {"unknown area", {{"common_area_ids", {99}}}, "所选常用区域不存在或已停用"},
        {"blank public id", {{"common_area_public_ids", {" "}}}, "常用区域 public_id 无效"},
    };
    for (const auto& c : cases) {
        // Read anew for each case, since every accepted one adds a row.
        std::string audits = audit_rows();
        auto r = put(c.body);
        if (!c.refusal) {
            EXPECT_EQ(r.status, 200) << c.story << ": " << r.body;
            // Compared as numbers, because the counts arrive as text.
            EXPECT_EQ(std::stoi(audit_rows()), std::stoi(audits) + 1) << c.story;
        } else {
            EXPECT_EQ(r.status, 400) << c.story;
            EXPECT_EQ(r.json()["error"], c.refusal) << c.story;
            EXPECT_EQ(audit_rows(), audits) << c.story;
        }
    }
}

TEST_F(Profile, ATextWithNulIsRefusedBeforeItReachesAStatement) {
    std::string nickname = column("coalesce(nickname, '')");
    for (const char* key : {"nickname", "real_name", "phone", "email"}) {
        // The explicit length of 3 keeps the NUL and the "b"; without it the string would end
        // after "a".
        auto r = put({{key, std::string("a\0b", 3)}});
        EXPECT_EQ(r.status, 400) << key << ": " << r.body;
        // This refusal is plain text rather than an object with "error", and it names the key that
        // held the NUL.
        EXPECT_EQ(r.body, std::string("Failed to parse the request body as JSON: ") + key +
                              ": invalid string: the character U+0000 (NUL) is not allowed");
    }
    EXPECT_EQ(column("coalesce(nickname, '')"), nickname);
}

TEST_F(Profile, StoresTrimmedValuesAndKeepsWhatIsNotSent) {
    // Three kinds of input at once: padded text is trimmed, an empty string clears the nickname,
    // and null for the e-mail is accepted.
    auto r = put({{"real_name", " 赵小六 "}, {"nickname", ""}, {"email", nullptr}, {"phone", " 555 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    json card = r.json();
    EXPECT_EQ(card["real_name"], "赵小六");
    EXPECT_EQ(card["nickname"], "");
    EXPECT_EQ(card["phone"], "555");
    // The expected value comes from the column, as earlier tests may have stored another e-mail
    // than the setup did.
    EXPECT_EQ(card["email"], column("email"));

    // An empty object changes nothing but is still audited.
    std::string audits = audit_rows();
    // The two calls may be evaluated in either order; as the empty object changes no field, both
    // give the same card.
    EXPECT_EQ(put(json::object()).json(), get().json());
    EXPECT_EQ(std::stoi(audit_rows()), std::stoi(audits) + 1);
}

TEST_F(Profile, AvatarsAreStoredOrRemoved) {
    // Yields 196628 bytes, which base64 and the prefix turn into 262195 characters. That text is
    // longer than 256 KiB and still accepted, so the limit applies to the decoded image.
    std::string big = jpeg_url(512, 512, 200000);  // beyond the default body limit of 64 KiB
    auto stored = put({{"avatar", " " + big + " "}});
    // The body may repeat the whole image, so only its start is printed on failure.
    ASSERT_EQ(stored.status, 200) << stored.body.substr(0, 200);
    EXPECT_EQ(stored.json()["avatar"], big);
    EXPECT_EQ(put({{"avatar", "/avatars/avatar-08.jpg"}}).json()["avatar"], "/avatars/avatar-08.jpg");
    auto removed = put({{"avatar", ""}});
    EXPECT_EQ(removed.json()["avatar"], nullptr);
    // Removal deletes the row itself, besides showing null in the card.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.user_avatars WHERE user_id = " + std::to_string(user_)), "0");
}

TEST_F(Profile, CommonAreasByIdAndPublicId) {
    // The repeated 5 is stored once, and the order of first appearance stays.
    auto r = put({{"common_area_ids", {5, 5, 7}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["common_area_ids"], json({5, 7}));
    EXPECT_EQ(column("common_area_ids::text"), "{5,7}");
    // Public ids (valid ones: the schema step replaces malformed ones) follow the ids given.
    auto public_id = [](char n) { return std::string(31, '0') + n; };
    // Both lists are merged, ids first: 6, then 8, and the second 6 is dropped as a duplicate. The
    // card therefore lists 6 before 8 although the public ids came the other way round.
    EXPECT_EQ(put({{"common_area_ids", {6}}, {"common_area_public_ids", {public_id('8'), public_id('6')}}})
                  .json()["common_area_public_ids"],
              json({public_id('6'), public_id('8')}));
    // A later disabled area drops out of the card, but stays stored until the list is written again.
    db().exec("UPDATE ruvodev_dingding.think_area SET disabled = 1 WHERE id = 8");
    EXPECT_EQ(get().json()["common_area_ids"], json({6}));
    EXPECT_EQ(column("common_area_ids::text"), "{6,8}");
    // An empty array clears the list, unlike a key left out.
    EXPECT_EQ(put({{"common_area_ids", json::array()}}).json()["common_areas"], json::array());
    EXPECT_EQ(column("common_area_ids::text"), "{}");
    // Enabled again because the areas are shared by the whole suite.
    db().exec("UPDATE ruvodev_dingding.think_area SET disabled = 0 WHERE id = 8");
}

TEST_F(Profile, ReadOnlyUsersMayReadButNotEdit) {
    // An account of its own, so the shared one keeps a role that may edit.
    int user = insert_account(db(), {.org_num = 51, .username = "auditor", .role_id = readonly_role_});
    std::string token = insert_session(db(), user);
    EXPECT_EQ(get(token).status, 200);
    // The token is sent once as a cookie and once as a bearer header, so the refusal is shown not
    // to depend on how the caller signs in.
    for (const auto& headers : {with_cookie(token, true), with_bearer(token)}) {
        auto refused = server_->client().send_json("PUT", "/api/session/profile", {{"nickname", "x"}}, headers);
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.body, R"({"error":"只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作"})");
    }
    // This account has the ordinary role, so its 403 can only come from the mark; the different
    // text below confirms which rule refused it.
    int reset = insert_account(db(), {.org_num = 51, .username = "reset", .role_id = role_, .resetting_code = 1});
    auto gated = put({{"nickname", "x"}}, insert_session(db(), reset));
    EXPECT_EQ(gated.status, 403);
    EXPECT_EQ(gated.body, R"({"error":"当前账号须先修改密码"})");
}

}  // namespace
}  // namespace tessaro
