// The image rule of settings forms: accepted media types, the byte limits and the header sizes.
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "core/pictures/data_url.hpp"

namespace tessaro {
namespace {

// PNG stores its integers with the high byte first: 600 is 0x258 and becomes 00 00 02 58. Each
// cast keeps the low eight bits of the shifted value.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Just the signature and the IHDR chunk without its checksum, 29 bytes in all. The 13 counts
// width, height and the five bytes after them. Explicit lengths keep the zero bytes, at which a
// plain literal would end.
std::string png(std::uint32_t w, std::uint32_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5);
}

// A JPEG whose frame header follows an APP1 segment holding an embedded thumbnail with its own frame.
std::string jpeg(std::uint16_t w, std::uint16_t h) {
    // Height comes before width in a JPEG frame. The segment length 0x000B is 11: its own two
    // bytes plus the nine that follow.
    auto sof = [](std::uint16_t width, std::uint16_t height) {
        return std::string("\xFF\xC0\x00\x0B\x08", 5) + char(height >> 8) + char(height & 0xFF) + char(width >> 8) +
               char(width & 0xFF) + std::string("\x01\x01\x11\x00", 4);
    };
    std::string thumb = std::string("\xFF\xD8", 2) + sof(9, 9) + std::string("\xFF\xD9", 2);
    std::string app1 = std::string("\xFF\xE1", 2);
    // A segment length includes its own two bytes but not the marker: the thumbnail has 17 bytes,
    // so 19 is written. A reader that skips by this length lands on the outer frame; one that
    // merely searches for a frame marker finds 9 by 9.
    std::uint16_t len = static_cast<std::uint16_t>(2 + thumb.size());
    app1 += char(len >> 8);
    app1 += char(len & 0xFF);
    app1 += thumb;
    return std::string("\xFF\xD8", 2) + app1 + sof(w, h) + std::string("\xFF\xD9", 2);
}

std::string url(std::string_view type, std::string_view bytes) { return "data:" + std::string(type) + ";base64," + encoding::base64_encode(bytes); }

TEST(ImageDataUrl, AcceptsPngAndJpegWithinTheLimit) {
    struct Case {
        const char* story;
        std::string text;
        std::size_t limit;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    };
    // These 29 bytes serve both limit cases. Base64 turns them into 40 characters, which is also
    // the most that 28 bytes need, so at limit 28 only the decoded size can reveal the extra byte.
    std::string small = png(600, 400);
    std::vector<Case> cases = {
        {"png", url("image/png", small), 1024, std::pair{600u, 400u}},
        {"jpeg, outer frame beyond the thumbnail", url("image/jpeg", jpeg(512, 300)), 1024, std::pair{512u, 300u}},
        {"jpg as a media type", url("image/jpg", jpeg(20, 10)), 1024, std::pair{20u, 10u}},
        {"jpeg bytes named png", url("image/png", jpeg(20, 10)), 1024, std::nullopt},
        {"gif", url("image/gif", small), 1024, std::nullopt},
        {"media type in capitals", url("IMAGE/PNG", small), 1024, std::nullopt},
        {"leading blank", " " + url("image/png", small), 1024, std::nullopt},
        {"zero width", url("image/png", png(0, 5)), 1024, std::nullopt},
        {"decoded one byte over the limit", url("image/png", small), small.size() - 1, std::nullopt},
        {"decoded exactly at the limit", url("image/png", small), small.size(), std::pair{600u, 400u}},
        {"white space in the payload", "data:image/png;base64, " + encoding::base64_encode(small), 1024, std::nullopt},
        {"no comma", "data:image/png;base64", 1024, std::nullopt},
        {"truncated frame chain", url("image/jpeg", jpeg(20, 10).substr(0, 14)), 1024, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = check_image_data_url(c.text, c.limit);
        // An assertion rather than an expectation, because the comparison below dereferences
        // c.size and relies on both sides being present.
        ASSERT_EQ(got.has_value(), c.size.has_value()) << c.story;
        if (got) {
            EXPECT_EQ(std::pair(got->width, got->height), *c.size) << c.story;
        }
    }
    // The payload's length is refused before decoding: one character more than the limit allows.
    std::string payload(((30 + 2) / 3) * 4 + 1, 'A');
    // 30 bytes take 40 base64 characters, and the payload has 41.
    EXPECT_FALSE(check_image_data_url("data:image/png;base64," + payload, 30));
}

}  // namespace
}  // namespace tessaro
