/*
 * Tells a picture's kind from its leading bytes and maps each kind to its short word and its media
 * type.
 */
#include "core/pictures/picture_kind.hpp"

namespace tessaro {

std::optional<PictureKind> picture_kind(std::string_view b) {
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return PictureKind::Jpeg;
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return PictureKind::Png;
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are skipped;
    // both tags fit only from 12 bytes on.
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

}  // namespace tessaro
