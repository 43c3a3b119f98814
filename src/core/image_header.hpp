#pragma once
// The pixel size of a PNG or JPEG image read from its header alone: the PNG header chunk, or the first
// start-of-frame segment of a JPEG found by walking its marker segments.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// nullopt for fewer than 12 bytes, a PNG shorter than 24 bytes, a JPEG whose segments break off or
// end before a start-of-frame segment, and anything that is neither.
std::optional<ImageSize> read_image_size(std::string_view bytes);

}  // namespace tessaro
