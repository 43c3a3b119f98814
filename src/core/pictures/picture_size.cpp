#include "core/pictures/picture_size.hpp"

namespace tessaro {

namespace {

std::uint32_t byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
std::uint32_t be16(std::string_view b, std::size_t i) { return byte_at(b, i) << 8 | byte_at(b, i + 1); }
std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Start-of-frame markers carry the frame size; C4 (Huffman tables), C8 (reserved) and CC (arithmetic
// coding) share the range but do not.
bool is_start_of_frame(std::uint32_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_restart_or_temporary(std::uint32_t marker) { return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01; }

std::optional<ImageSize> jpeg_size(std::string_view b, SizeRule rule) {
    const bool outer = rule == SizeRule::SettingsImage;
    std::size_t i = 2;
    int nested = 0;  // images embedded at the top level, counted by the settings rule only
    while (i + 1 < b.size()) {
        if (byte_at(b, i) != 0xFF) return std::nullopt;
        std::uint32_t marker = byte_at(b, i + 1);
        if (marker == 0xFF) {  // fill byte before a marker
            ++i;
            continue;
        }
        if (outer && marker == 0xD8) {
            ++nested;
            i += 2;
            continue;
        }
        if (outer && marker == 0xD9) {
            if (nested == 0) return std::nullopt;
            --nested;
            i += 2;
            continue;
        }
        if (is_restart_or_temporary(marker)) {  // markers without a segment
            i += 2;
            continue;
        }
        if (!outer && (marker == 0xD9 || marker == 0xDA)) return std::nullopt;  // end or image data before any frame
        if (i + 4 > b.size()) return std::nullopt;
        std::uint32_t length = be16(b, i + 2);
        if (length < 2) return std::nullopt;
        if (outer && i + 2 + length > b.size()) return std::nullopt;
        if (is_start_of_frame(marker) && nested == 0) {
            if (i + 9 > b.size() || length < 7) return std::nullopt;
            return ImageSize{be16(b, i + 7), be16(b, i + 5)};
        }
        i += 2 + length;
        if (outer && marker == 0xDA) {  // entropy-coded data follows: find the next marker
            while (i + 1 < b.size() && !(byte_at(b, i) == 0xFF && byte_at(b, i + 1) != 0x00 &&
                                         !(byte_at(b, i + 1) >= 0xD0 && byte_at(b, i + 1) <= 0xD7)))
                ++i;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageSize> read_image_size(std::string_view b, SizeRule rule) {
    if (b.size() < 12) return std::nullopt;
    if (b.starts_with(kPngSignature)) {
        if (b.size() < 24) return std::nullopt;
        return ImageSize{be32(b, 16), be32(b, 20)};
    }
    if (byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8) return jpeg_size(b, rule);
    return std::nullopt;
}

}  // namespace tessaro
