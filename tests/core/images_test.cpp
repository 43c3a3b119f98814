// Picture kinds and header sizes, and photos given as data URLs.
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "core/pictures/data_url.hpp"
#include "core/pictures/picture_kind.hpp"
#include "core/pictures/picture_size.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro {
namespace {

using testing::make_jpeg;
using testing::make_png;
using testing::make_webp;

TEST(PictureHeader, ReadsKindAndImageSize) {
    auto png = read_image_size(make_png(640, 480));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 640u);
    EXPECT_EQ(png->height, 480u);
    auto jpeg = read_image_size(make_jpeg(300, 200));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 300u);
    EXPECT_EQ(jpeg->height, 200u);
    // WebP is recognised as a kind, but no size is read from it, so callers cannot take a known
    // kind to mean a known size.
    EXPECT_EQ(picture_kind(make_webp()), PictureKind::Webp);
    EXPECT_FALSE(read_image_size(make_webp()));
    // Too short, a PNG cut before IHDR ends, a JPEG whose segments break off.
    EXPECT_FALSE(read_image_size(make_png(64, 64).substr(0, 11)));
    // In a PNG the height occupies bytes 20 to 23, so 24 bytes are needed; 23 cut off its last
    // byte.
    EXPECT_FALSE(read_image_size(make_png(64, 64).substr(0, 23)));
    EXPECT_FALSE(read_image_size(make_jpeg(64, 64).substr(0, 24)));
    // The end marker follows the start marker directly, so there is no frame to find. The filler
    // brings the input to 24 bytes, so that shortness alone is not what is tested.
    EXPECT_FALSE(read_image_size(std::string("\xFF\xD8\xFF\xD9", 4) + std::string(20, 'x')));
    EXPECT_FALSE(picture_kind("GIF89a......"));
}

// Photos and the pictures of settings forms read a JPEG's frame by rules of their own.
TEST(PictureHeader, EachRuleLooksForTheFrameWhereItsUseDoes) {
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // Builds a complete 13-byte frame segment with height before width, so the table can place it
    // after other parts.
    auto frame = [](std::uint16_t width, std::uint16_t height) {
        return std::string("\xFF\xC0\x00\x0B\x08", 5) + char(height >> 8) + char(height & 0xFF) + char(width >> 8) +
               char(width & 0xFF) + std::string("\x01\x01\x11\x00", 4);
    };
    const std::string soi("\xFF\xD8", 2), eoi("\xFF\xD9", 2);
    // A scan header of declared length 8, then two bytes of image data. That data carries no
    // length, so a reader stepping from segment to segment finds no marker after the header and
    // cannot reach a later frame.
    const std::string scan = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + "\x12\x34";
    // The last two fields are the expected sizes under each rule; an empty one means the rule
    // finds no size. The photo rule gives up at image data or a second start marker but accepts a
    // frame cut after its dimensions. The settings rule is the reverse: it gets past both but
    // wants the whole frame segment.
    struct Case {
        const char* story;
        std::string bytes;
        Size photo;
        Size settings_image;
    } cases[] = {
        {"a plain frame", soi + frame(300, 200) + eoi, std::pair{300u, 200u}, std::pair{300u, 200u}},
        {"the frame after image data", soi + scan + frame(300, 200) + eoi, std::nullopt, std::pair{300u, 200u}},
        {"an image embedded before the frame", soi + soi + frame(9, 9) + eoi + frame(300, 200) + eoi, std::nullopt,
         std::pair{300u, 200u}},
        {"a frame segment cut short", make_jpeg(64, 64).substr(0, 30), std::pair{64u, 64u}, std::nullopt},
    };
    // Turns the result into the table's type, so one comparison covers both a size and its
    // absence.
    auto pair_of = [](std::optional<ImageSize> s) -> Size {
        if (!s) return std::nullopt;
        return std::pair{s->width, s->height};
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pair_of(read_image_size(c.bytes, SizeRule::Photo)), c.photo) << c.story;
        EXPECT_EQ(pair_of(read_image_size(c.bytes, SizeRule::SettingsImage)), c.settings_image) << c.story;
    }
}

TEST(ImageDataUrl, TakesDataUrlsAndBareBase64ByTheirBytes) {
    std::string png = make_png(64, 64);
    // Blanks and line breaks around the text are accepted here, whereas check_image_data_url
    // refuses a leading blank.
    auto from_url = image_data_url("  data:image/jpeg;base64," + encoding::base64_encode(png) + " \n");
    ASSERT_TRUE(from_url);
    EXPECT_EQ(from_url->kind, PictureKind::Png);  // the bytes decide, not the written type
    EXPECT_EQ(from_url->bytes, png);
    // Without a "data:" prefix the whole text is taken as base64.
    auto bare = image_data_url(encoding::base64_encode(make_jpeg(64, 64)));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->kind, PictureKind::Jpeg);
    EXPECT_EQ(image_data_url(encoding::base64_encode(make_webp()))->kind, PictureKind::Webp);

    EXPECT_FALSE(image_data_url(""));
    EXPECT_FALSE(image_data_url("   "));
    EXPECT_FALSE(image_data_url("data:image/png," + encoding::base64_encode(png)));  // no ";base64,"
    // The prefix is right, but @ is not in the base64 alphabet, so decoding fails.
    EXPECT_FALSE(image_data_url("data:image/png;base64,@@@@"));
    // This decodes without trouble; it is refused because the bytes are of no accepted kind.
    EXPECT_FALSE(image_data_url(encoding::base64_encode("GIF89a........")));
}

}  // namespace
}  // namespace tessaro
