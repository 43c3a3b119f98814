// Picture kinds and header sizes, and photos given as data URLs.
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "core/image_data_url.hpp"
#include "core/image_header.hpp"
#include "core/picture_kind.hpp"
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
    EXPECT_EQ(picture_kind(make_webp()), PictureKind::Webp);
    EXPECT_FALSE(read_image_size(make_webp()));
    // Too short, a PNG cut before IHDR ends, a JPEG whose segments break off.
    EXPECT_FALSE(read_image_size(make_png(64, 64).substr(0, 11)));
    EXPECT_FALSE(read_image_size(make_png(64, 64).substr(0, 23)));
    EXPECT_FALSE(read_image_size(make_jpeg(64, 64).substr(0, 24)));
    EXPECT_FALSE(read_image_size(std::string("\xFF\xD8\xFF\xD9", 4) + std::string(20, 'x')));
    EXPECT_FALSE(picture_kind("GIF89a......"));
}

TEST(ImageDataUrl, TakesDataUrlsAndBareBase64ByTheirBytes) {
    std::string png = make_png(64, 64);
    auto from_url = image_data_url("  data:image/jpeg;base64," + encoding::base64_encode(png) + " \n");
    ASSERT_TRUE(from_url);
    EXPECT_EQ(from_url->kind, PictureKind::Png);  // the bytes decide, not the written type
    EXPECT_EQ(from_url->bytes, png);
    auto bare = image_data_url(encoding::base64_encode(make_jpeg(64, 64)));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->kind, PictureKind::Jpeg);
    EXPECT_EQ(image_data_url(encoding::base64_encode(make_webp()))->kind, PictureKind::Webp);

    EXPECT_FALSE(image_data_url(""));
    EXPECT_FALSE(image_data_url("   "));
    EXPECT_FALSE(image_data_url("data:image/png," + encoding::base64_encode(png)));  // no ";base64,"
    EXPECT_FALSE(image_data_url("data:image/png;base64,@@@@"));
    EXPECT_FALSE(image_data_url(encoding::base64_encode("GIF89a........")));
}

}  // namespace
}  // namespace tessaro
