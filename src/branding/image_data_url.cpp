/*
 * Accepts or refuses a picture sent as a data URL and reports its pixel size. The text is split at
 * the first comma, the payload is decoded, and the part before the comma picks the PNG or JPEG
 * reader, whose signature must match the bytes. The readers look at headers alone and do not
 * decode pixels.
 */
#include "branding/image_data_url.hpp"

#include <string>

#include "core/encoding.hpp"

namespace tessaro::branding {

namespace {

using Bytes = std::string_view;

// The cast keeps byte 0xFF at 255 where char is signed. These readers do not check the index, so
// callers test the size first.
std::uint32_t byte(Bytes b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
std::uint32_t be16(Bytes b, std::size_t i) { return byte(b, i) << 8 | byte(b, i + 1); }
std::uint32_t be32(Bytes b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The signature takes 8 bytes and the first chunk's length and type 8 more, so width starts at 16
// and height at 20, which needs 24 bytes.
std::optional<ImageSize> png_size(Bytes b) {
    if (b.size() < 24) return std::nullopt;
    return ImageSize{be32(b, 16), be32(b, 20)};
}

// C4, C8 and CC lie in the same range but are not frame headers: they mark Huffman tables, a
// reserved code and arithmetic-coding conditions.
bool is_frame_marker(std::uint32_t m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// Walks the JPEG markers from offset 2 to the first start-of-frame segment of the outer image;
// images embedded in it (thumbnails) are skipped by counting their start and end markers.
std::optional<ImageSize> jpeg_size(Bytes b) {
    if (b.size() < 12) return std::nullopt;
    std::size_t i = 2;
    int nested = 0;
    while (i + 1 < b.size()) {
        if (byte(b, i) != 0xFF) return std::nullopt;
        std::uint32_t marker = byte(b, i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8) {
            ++nested;
            i += 2;
            continue;
        }
        if (marker == 0xD9) {
            if (nested == 0) return std::nullopt;
            --nested;
            i += 2;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            i += 2;
            continue;
        }
        if (i + 4 > b.size()) return std::nullopt;
        std::uint32_t length = be16(b, i + 2);
        // The length counts its own two bytes, so a value below 2 is malformed, and the whole
        // segment must lie inside the buffer.
        if (length < 2 || i + 2 + length > b.size()) return std::nullopt;
        if (nested == 0 && is_frame_marker(marker)) {
            // Height sits at i+5 and width at i+7, ending at i+8; a length of 7 just covers them.
            if (length < 7) return std::nullopt;
            return ImageSize{be16(b, i + 7), be16(b, i + 5)};
        }
        i += 2 + length;
        // Inside the scan, FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers, so
        // neither ends it.
        if (marker == 0xDA) {  // entropy-coded data follows: find the next marker
            while (i + 1 < b.size() && !(byte(b, i) == 0xFF && byte(b, i + 1) != 0x00 &&
                                         !(byte(b, i + 1) >= 0xD0 && byte(b, i + 1) <= 0xD7)))
                ++i;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageSize> check_image_data_url(std::string_view text, std::size_t max_bytes) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view head = text.substr(0, comma), payload = text.substr(comma + 1);
    // This bounds the decoding work: for max_bytes 4 it allows 8 characters. Those can decode to 6
    // bytes, hence the exact size test after decoding.
    if (payload.size() > (max_bytes + 2) / 3 * 4) return std::nullopt;
    auto bytes = encoding::base64_decode(payload);
    if (!bytes) return std::nullopt;
    Bytes b = *bytes;
    std::optional<ImageSize> size;
    if (head == "data:image/png;base64") {
        if (!b.starts_with(kPngSignature)) return std::nullopt;
        if (b.size() > max_bytes) return std::nullopt;
        size = png_size(b);
    } else if (head == "data:image/jpeg;base64" || head == "data:image/jpg;base64") {
        if (!b.starts_with("\xFF\xD8\xFF")) return std::nullopt;
        if (b.size() > max_bytes) return std::nullopt;
        size = jpeg_size(b);
    } else {
        return std::nullopt;
    }
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    return size;
}

}  // namespace tessaro::branding
