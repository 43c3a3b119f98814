#pragma once
// A photo given as text, as the console and the database keep them: a data URL with a Base64
// payload, or bare Base64. Sizes and pixel dimensions are left to the caller's photo rule.

#include <optional>
#include <string>
#include <string_view>

#include "core/picture_kind.hpp"

namespace tessaro {

struct DataUrlImage {
    PictureKind kind;
    std::string bytes;
};

// The text is trimmed; with ";base64," the payload is what follows its first occurrence, a "data:"
// text without it gives none, any other text is the payload itself. The trimmed payload must be
// canonical standard Base64. The kind comes from the decoded bytes (JPEG, PNG or WebP), never from
// the media type written in the text; anything else gives none.
std::optional<DataUrlImage> image_data_url(std::string_view text);

}  // namespace tessaro
