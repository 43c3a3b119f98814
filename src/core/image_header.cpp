/*
 * Recognises a picture by its first bytes and reads the pixel size of PNG and JPEG from their
 * headers without decoding. picture_kind decides first, and image_pixel_size then reads fixed PNG
 * offsets or walks the JPEG segments; WebP is recognised but yields no size. The byte readers
 * check no bounds, so each caller checks the length first.
 */
#include "core/image_header.hpp"

namespace tessaro {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::uint32_t byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
std::uint32_t be16(std::string_view b, std::size_t i) { return (byte_at(b, i) << 8) | byte_at(b, i + 1); }
std::uint32_t be32(std::string_view b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }

// Start-of-frame markers: every C0..CF except DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_marker(std::uint32_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Expects a text that picture_kind took for JPEG, so the walk can start after the two bytes of the
// start-of-image marker. Each turn reads one marker and either returns or moves forward, so the
// loop ends.
std::optional<PixelSize> jpeg_size(std::string_view b) {
    std::size_t pos = 2;
    while (true) {
        if (pos >= b.size() || byte_at(b, pos) != 0xFF) return std::nullopt;
        while (pos < b.size() && byte_at(b, pos) == 0xFF) ++pos;  // fill bytes
        if (pos >= b.size()) return std::nullopt;
        std::uint32_t marker = byte_at(b, pos++);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // segments without a length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;            // end of image, or scan data
        if (pos + 2 > b.size()) return std::nullopt;
        std::uint32_t length = be16(b, pos);
        // The length counts its own two bytes, so less than 2 is malformed.
        if (length < 2 || pos + length > b.size()) return std::nullopt;
        if (is_frame_marker(marker)) {
            // Seven bytes cover length (2), sample precision (1), height (2) and width (2). Height
            // comes first, hence width at pos + 5 and height at pos + 3.
            if (length < 7) return std::nullopt;
            return PixelSize{be16(b, pos + 5), be16(b, pos + 3)};
        }
        pos += length;
    }
}

}  // namespace

std::optional<PictureKind> picture_kind(std::string_view b) {
    if (b.size() >= 3 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8 && byte_at(b, 2) == 0xFF)
        return PictureKind::Jpeg;
    if (b.starts_with(kPngSignature)) return PictureKind::Png;
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return PictureKind::Webp;
    return std::nullopt;
}

std::string_view picture_kind_word(PictureKind kind) {
    switch (kind) {
        case PictureKind::Jpeg: return "jpeg";
        case PictureKind::Png: return "png";
        case PictureKind::Webp: return "webp";
    }
    return "";
}

std::string_view picture_mime(PictureKind kind) {
    switch (kind) {
        case PictureKind::Jpeg: return "image/jpeg";
        case PictureKind::Png: return "image/png";
        case PictureKind::Webp: return "image/webp";
    }
    return "";
}

std::optional<PixelSize> image_pixel_size(std::string_view b) {
    if (b.size() < 12) return std::nullopt;
    auto kind = picture_kind(b);
    if (kind == PictureKind::Png) {
        if (b.size() < 24) return std::nullopt;
        // The signature takes 8 bytes, the chunk's length and type 4 each, so width starts at 16
        // and height at 20.
        return PixelSize{be32(b, 16), be32(b, 20)};
    }
    if (kind == PictureKind::Jpeg) return jpeg_size(b);
    return std::nullopt;
}

}  // namespace tessaro
