#pragma once
// Picture kinds by their leading bytes, and the pixel size written in the header of a JPEG or PNG
// picture. Nothing is decoded: only the signature, the PNG IHDR chunk and the JPEG frame header are read.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro {

enum class PictureKind { Jpeg, Png, Webp };

// JPEG: FF D8 FF. PNG: the 8-byte signature. WebP: "RIFF" at 0 and "WEBP" at 8. The name written in a
// data URL, a file name or a content type never counts.
std::optional<PictureKind> picture_kind(std::string_view bytes);

// "jpeg", "png", "webp".
std::string_view picture_kind_word(PictureKind kind);
// "image/jpeg", "image/png", "image/webp".
std::string_view picture_mime(PictureKind kind);

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// PNG: the width and height of IHDR at bytes 16 and 20. JPEG: the first start-of-frame segment found by
// walking the marker segments from byte 2. None for fewer than 12 bytes, a PNG shorter than 24 bytes,
// a JPEG whose segments break off or end before a frame header, and any other kind.
std::optional<PixelSize> image_pixel_size(std::string_view bytes);

}  // namespace tessaro
