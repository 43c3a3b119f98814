#pragma once
// The kind of a picture by its leading bytes: JPEG (FF D8 FF), PNG (its 8-byte signature) or WebP
// ("RIFF" at 0 and "WEBP" at 8). The name written in a data URL, a file name or a content type never
// counts.

#include <optional>
#include <string_view>

namespace tessaro {

enum class PictureKind { Jpeg, Png, Webp };

std::optional<PictureKind> picture_kind(std::string_view bytes);

// "jpeg", "png", "webp": the kind word and the file extension.
std::string_view picture_kind_word(PictureKind kind);
// "image/jpeg", "image/png", "image/webp".
std::string_view picture_mime(PictureKind kind);

}  // namespace tessaro
