#pragma once
// The one rule for small pictures sent as data URLs in settings forms (logos, favicons, package
// backgrounds, the user's avatar): a PNG or JPEG image of at most a given number of decoded bytes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::branding {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The image's size, or nothing when the text is not an accepted image within `max_bytes`.
std::optional<ImageSize> check_image_data_url(std::string_view text, std::size_t max_bytes);

}  // namespace tessaro::branding
