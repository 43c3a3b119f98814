#pragma once
// The pixel size of a PNG or JPEG image read from its header alone: the PNG header chunk, or a
// start-of-frame segment of a JPEG found by walking its marker segments. Where in a JPEG the frame is
// looked for is a rule of the picture's use, which each caller names.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class SizeRule {
    // Photos of people (the face photo library, the photos of user workbooks): the first
    // start-of-frame segment; the image data or the end of the image before any frame gives none.
    Photo,
    // Pictures of settings forms (logos, favicons, package backgrounds, avatars): the frame of the
    // outer image; images embedded at the top level are passed over by their start and end markers,
    // so is image data, and every segment up to the frame must lie whole within the bytes.
    SettingsImage,
};

// nullopt for fewer than 12 bytes, a PNG shorter than 24 bytes, a JPEG whose segments break off or
// hold no frame where the rule looks for one, and anything that is neither.
std::optional<ImageSize> read_image_size(std::string_view bytes, SizeRule rule = SizeRule::Photo);

}  // namespace tessaro
