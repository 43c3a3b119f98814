// The face photo rule and the two writers of the face library.
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "lcd_face/face_photo.hpp"
#include "lcd_face/face_store.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"

namespace tessaro::lcd_face {
namespace {

using namespace tessaro::testing;

// The cast to char keeps one byte of v >> 8, so bits above the low 16 are dropped; 640 gives the
// bytes 02 80.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// The fixed part is 24 bytes: 8 of signature, 4 of length, 4 of chunk name and 4 each for width
// and height. The resize can only pad, so a size below 24 has no effect. There is no checksum or
// pixel data, so the accepted cases pass on the header alone.
std::string png(std::uint32_t w, std::uint32_t h, std::size_t size = 40) {
    std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h);
    b.resize(std::max(size, b.size()), '\0');
    return b;
}

// A JFIF header segment, then the frame segment with the size.
std::string jpeg(unsigned w, unsigned h) {
    std::string b = "\xFF\xD8";
    // The length 16 counts its own two bytes plus the 14 of the payload. A reader has to skip this
    // segment by that length to reach the frame.
    b += "\xFF\xE0" + be16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    // The frame stores the height before the width, the reverse of the parameter order. The
    // 640×480 case would notice a swap, a square photo would not.
    b += "\xFF\xC0" + be16(17) + "\x08" + be16(h) + be16(w) + std::string(12, '\x01');
    return b;
}

// The explicit length 16 is needed because the literal holds zero bytes; without it the string
// would end after the fifth byte.
std::string webp() { return std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(16, '\0'); }

// The rows pin the order of the checks as well as the limits: a 4097×10 PNG breaks both pixel
// limits and must report the low one. The row with a segment length of 200 has just 10 bytes
// behind that length, so the search for the frame runs out of data.
TEST(FacePhotoRule, SizeFormatAndPixelLimits) {
    struct Case {
        std::string bytes;
        const char* error;  // nullptr: accepted
        const char* story;
    } cases[] = {
        {png(64, 64), nullptr, "64x64"},
        {png(4096, 4096), nullptr, "4096x4096"},
        {jpeg(640, 480), nullptr, "a JPEG"},
        {webp(), nullptr, "WebP is not measured"},
        {png(64, 64, kMaxFacePhotoBytes), nullptr, "exactly 2 MiB"},
        {png(64, 64, kMaxFacePhotoBytes + 1), "人脸照片须为 2 MB 以内的有效 JPG / PNG / WebP 图片", "one byte over"},
        {"", "人脸照片须为 2 MB 以内的有效 JPG / PNG / WebP 图片", "empty"},
        {"GIF89a-------------", "仅支持 JPG、PNG 或 WebP 格式图片", "a GIF"},
        {"BM------------------", "仅支持 JPG、PNG 或 WebP 格式图片", "a BMP"},
        {"\xFF\xD8\xFF\xE0\x00\x10", "无法解析图片尺寸，请检查图片是否损坏", "a JPEG under 12 bytes"},
        {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(12, '\0'), "无法解析图片尺寸，请检查图片是否损坏",
         "a PNG under 24 bytes"},
        {"\xFF\xD8\xFF\xE0" + be16(200) + std::string(10, '\0'), "无法解析图片尺寸，请检查图片是否损坏",
         "a JPEG whose segment breaks off"},
        {png(63, 500), "图片分辨率过低（至少 64×64 像素）", "63 wide"},
        {png(4097, 10), "图片分辨率过低（至少 64×64 像素）", "the low limit is tested first"},
        {png(4097, 64), "图片分辨率过大（最大支持 4096×4096 像素）", "4097 wide"},
        {png(0x80000000u, 100), "图片分辨率过低（至少 64×64 像素）", "a width past 32 bits counts as 0"},
    };
    for (auto& c : cases) {
        auto r = validate_face_photo(c.bytes);
        if (!c.error) {
            EXPECT_TRUE(r) << c.story;
            continue;
        }
        // A failed assertion leaves the test here, because r.error() on the next line needs a
        // failed result. The whole body is compared, so a changed message or an extra JSON field
        // also fails.
        ASSERT_FALSE(r) << c.story;
        EXPECT_EQ(to_response(r.error()).body, std::string(R"({"error":")") + c.error + "\"}") << c.story;
    }
    auto p = validate_face_photo(jpeg(640, 480));
    EXPECT_EQ(p->width, 640);
    EXPECT_EQ(p->height, 480);
    EXPECT_EQ(p->mime, "image/jpeg");
    // The digest covers the raw image bytes, not the data URL made from them.
    EXPECT_EQ(p->photo_sha256, photo_sha256_hex(jpeg(640, 480)));
    EXPECT_EQ(p->data_url, "data:image/jpeg;base64," + encoding::base64_encode(jpeg(640, 480)));
    auto w = validate_face_photo(webp());
    // Width 0 stands for "not measured", so code that uses the size of an accepted photo must
    // expect it.
    EXPECT_EQ(w->width, 0);
    EXPECT_EQ(w->mime, "image/webp");
}

TEST(FacePhotoRule, PhotosAsText) {
    // The JPEG is 41 bytes long, which leaves two bytes over after groups of three, so its Base64
    // ends in one "=". The case below that cuts the text at "=" relies on this: with a length
    // divisible by three there would be nothing to cut and the text would decode.
    std::string encoded = encoding::base64_encode(jpeg(100, 100));
    // The space in front and the newline behind are trimmed before the prefix is read, whereas a
    // space inside the Base64 is refused in the table below.
    auto named_png = decode_photo_data_url(" data:image/png;base64," + encoded + "\n");
    ASSERT_TRUE(named_png);
    EXPECT_EQ(named_png->mime, "image/jpeg") << "the named type never counts";
    EXPECT_TRUE(decode_photo_data_url(encoded)) << "bare Base64";
    // The last row names no type and carries no data. It passes as a data URL, decodes to zero
    // bytes and is then refused by the photo rule, with the same message as an empty photo.
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {{"  ", "请先选择人脸照片"},
                 {"data:image/png," + encoded, "图片数据格式无效（需 Base64 Data URL）"},
                 {encoded.substr(0, encoded.find('=')), "图片 Base64 解码失败"},
                 {"data:image/jpeg;base64,ab cd", "图片 Base64 解码失败"},
                 {"data:;base64,", "人脸照片须为 2 MB 以内的有效 JPG / PNG / WebP 图片"}};
    for (const auto& c : cases) {
        auto r = decode_photo_data_url(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(to_response(r.error()).body, std::string(R"({"error":")") + c.error + "\"}") << c.text;
    }
}

TEST(FacePhotoRule, WordsOfSourcesAndStatuses) {
    EXPECT_TRUE(is_known_face_status("consent_revoked"));
    // The lookup is exact in case and spacing, so callers have to trim a word before asking.
    EXPECT_FALSE(is_known_face_status("Ready"));
    EXPECT_FALSE(is_known_face_status(" ready"));
    EXPECT_TRUE(is_manual_face_source("batch_import"));
    EXPECT_FALSE(is_manual_face_source("platform_sync"));
}

TEST(Base64, StrictStandardForm) {
    EXPECT_EQ(encoding::base64_encode("ab"), "YWI=");
    EXPECT_EQ(*encoding::base64_decode("YWI="), "ab");
    EXPECT_EQ(*encoding::base64_decode(""), "");
    for (const char* bad : {"YWI", "YWJ=", "Y===", "YW=I", "YWI=YWI=", "YW I=", "YWI-"})
        EXPECT_FALSE(encoding::base64_decode(bad)) << bad;
}

// The writers run inside a transaction that the caller owns, so store and remove each begin and
// commit one. The assertions then read the committed rows through db().
class FaceStore : public DatabaseTest {
protected:
    static bool store(int user, std::string_view source, const std::string& bytes, std::string_view quality = "unverified",
                      std::optional<float> score = std::nullopt) {
        // The result is dereferenced below without a check, so the bytes passed in must satisfy
        // the photo rule.
        auto photo = validate_face_photo(bytes);
        auto tx = pool().begin();
        auto changed = store_face_profile(*tx, kOrg, user, source, "", *photo, quality, score, "  reason ");
        EXPECT_TRUE(changed) << source;
        EXPECT_TRUE(tx->commit());
        // False means that no new photo was stored, which is a normal outcome; a failed write also
        // gives false but is reported by the expectation above.
        return changed.value_or(false);
    }
    static std::uint64_t remove(std::vector<std::int32_t> users) {
        auto tx = pool().begin();
        auto n = delete_face_profile(*tx, kOrg, users);
        EXPECT_TRUE(n && tx->commit());
        return n.value_or(0);
    }
    // concat_ws leaves out NULL values together with their separator, while an empty string keeps
    // its place. Booleans come out as t or f.
    static std::string profile(int user, const std::string& columns) {
        return db().scalar("SELECT concat_ws('|', " + columns + ") FROM ruvodev_native.user_face_profiles WHERE user_id = " +
                           std::to_string(user));
    }
    static std::string avatar(int user) {
        return db().scalar("SELECT coalesce(avatar_data, '<none>') FROM ruvodev_native.user_avatars WHERE user_id = " +
                           std::to_string(user));
    }
    static constexpr int kOrg = 41;
};

TEST_F(FaceStore, SamePhotoKeepsTheRevisionAndOnlyRefreshesTheVerdict) {
    // An unknown quality word is stored as "unverified" instead of failing the write.
    EXPECT_TRUE(store(1, "platform_sync", png(100, 100), "not-a-word"));
    std::string rev = profile(1, "rev");
    EXPECT_EQ(profile(1, "source, quality_status, error_reason, photo_mime, photo_width"),
              "platform_sync|unverified|reason|image/png|100");
    EXPECT_FALSE(store(1, "platform_sync", png(100, 100)));
    // The stored verdict is still "unverified", so a second automatic source may settle it. The
    // source stays that of the first writer.
    EXPECT_FALSE(store(1, "oauth_backfill", png(100, 100), "ready", 0.5f));
    EXPECT_EQ(profile(1, "rev, source, quality_status, quality_score"), rev + "|platform_sync|ready|0.5");
    EXPECT_FALSE(store(1, "oauth_backfill", png(100, 100), "no_face"));
    EXPECT_EQ(profile(1, "quality_status"), "ready") << "an automatic source does not overrule a verdict";
    // No score is passed and the photo is the same, so the 0.5 from the earlier call stays beside
    // the new verdict.
    EXPECT_FALSE(store(1, "manual", png(100, 100), "bad_pose"));
    EXPECT_EQ(profile(1, "rev, source, quality_status, quality_score"), rev + "|manual|bad_pose|0.5")
        << "an operator may, and takes the photo over";
    EXPECT_FALSE(store(1, "platform_sync", png(100, 100), "ready"));
    EXPECT_EQ(profile(1, "quality_status"), "bad_pose") << "an operator's photo is left alone by automatic sources";
    EXPECT_TRUE(store(1, "manual", png(200, 200)));
    EXPECT_NE(profile(1, "rev"), rev);
    EXPECT_EQ(profile(1, "quality_score IS NULL"), "t") << "a new photo without a score clears the old one";
}

TEST_F(FaceStore, AutomaticSourcesNeverReplaceAnOperatorsLivePhoto) {
    // batch_import counts as an operator's source, just as manual does.
    EXPECT_TRUE(store(2, "batch_import", png(100, 100)));
    std::string data = profile(2, "face_photo_data");
    // Being outranked is not an error: the call succeeds, reports no change and leaves the stored
    // photo as it was.
    EXPECT_FALSE(store(2, "platform_sync", png(300, 300)));
    EXPECT_EQ(profile(2, "face_photo_data"), data);
    EXPECT_EQ(remove({2}), 1u);
    EXPECT_TRUE(store(2, "platform_sync", png(300, 300))) << "a tombstone may be revived by any source";
    EXPECT_EQ(profile(2, "source, deleted_at IS NULL"), "platform_sync|t");
}

TEST_F(FaceStore, AvatarsFollowTheSource) {
    db().exec("INSERT INTO ruvodev_native.user_avatars (user_id, org_num, avatar_data) VALUES (3, 41, 'data:old'), "
              "(4, 41, ''), (5, 41, '')");
    EXPECT_TRUE(store(3, "manual", png(100, 100)));
    EXPECT_EQ(avatar(3), profile(3, "face_photo_data")) << "an operator's photo replaces the avatar";
    EXPECT_TRUE(store(4, "platform_sync", png(100, 100)));
    EXPECT_EQ(avatar(4), profile(4, "face_photo_data")) << "a first photo fills an empty avatar";
    EXPECT_TRUE(store(5, "manual", png(100, 100)));
    EXPECT_EQ(remove({5}), 1u);
    // The manual upload filled this avatar and the deletion kept it, so it is emptied again by
    // hand. User 4 also had an empty avatar but no profile row; here the tombstone is the one
    // difference, and it stops the automatic photo from filling the avatar.
    db().exec("UPDATE ruvodev_native.user_avatars SET avatar_data = '' WHERE user_id = 5");
    EXPECT_TRUE(store(5, "oauth_backfill", png(120, 120)));
    EXPECT_EQ(avatar(5), "") << "an automatic photo over a tombstone leaves an existing avatar alone";
}

TEST_F(FaceStore, DeletionMakesTombstonesOnce) {
    EXPECT_EQ(remove({}), 0u);
    EXPECT_TRUE(store(6, "manual", png(100, 100), "ready"));
    std::string before = profile(6, "rev");
    // User 7 has no profile, so the count is 1 for two ids.
    EXPECT_EQ(remove({6, 7}), 1u);
    std::string after = profile(6, "rev");
    EXPECT_NE(after, before);
    // The second field is empty but present, which shows that the digest is cleared to an empty
    // string and not to NULL. The source survives the deletion.
    EXPECT_EQ(profile(6, "face_photo_data = '', photo_sha256, quality_status, deleted_at IS NOT NULL, source"),
              "t||consent_revoked|t|manual");
    EXPECT_NE(avatar(6), "");
    // A tombstone is not deleted again, so its revision stays put and a repeated call announces no
    // new change.
    EXPECT_EQ(remove({6}), 0u);
    EXPECT_EQ(profile(6, "rev"), after);
}

}  // namespace
}  // namespace tessaro::lcd_face
