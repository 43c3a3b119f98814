#pragma once
// Pictures sent or kept as text: a data URL with a Base64 payload, or bare Base64. Three uses read
// them by rules of their own, and each caller names the rule of its use:
// - users' photos kept as text (the user import and the user workbook export): `image_data_url`;
// - face photos of the face photo library: `photo_text_bytes` with PhotoTextRule::FacePhoto, after
//   which the face photo rule judges the bytes;
// - small pictures of settings forms (logos, favicons, package backgrounds, avatars):
//   `check_image_data_url`.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/pictures/picture_kind.hpp"
#include "core/pictures/picture_size.hpp"

namespace tessaro {

enum class PhotoTextRule {
    // Users' photos kept as text: the payload follows the first ";base64," wherever it stands; a
    // "data:" text without it is refused.
    StoredPhoto,
    // Face photos: a text that begins "data:" must hold ";base64,", whose first occurrence the
    // payload follows; any other text is bare Base64 as a whole.
    FacePhoto,
};

enum class PhotoTextRefusal {
    Empty,             // nothing but white space
    NotBase64DataUrl,  // "data:" without ";base64,"
    NotBase64,         // a payload that is not canonical standard Base64
};

// The decoded bytes of a photo given as text. The text is trimmed, and so is its payload; the media
// type a data URL names never counts.
std::expected<std::string, PhotoTextRefusal> photo_text_bytes(std::string_view text, PhotoTextRule rule);

struct DataUrlImage {
    PictureKind kind;
    std::string bytes;
};

// A user's photo kept as text, by the stored-photo rule, whose decoded bytes are a JPEG, PNG or WebP
// image; the kind comes from the bytes. None for anything else.
std::optional<DataUrlImage> image_data_url(std::string_view text);

// A picture of a settings form: the text up to its first "," must be exactly "data:image/png;base64",
// "data:image/jpeg;base64" or "data:image/jpg;base64" (nothing trimmed, the media type compared as
// written), the payload after it at most ((max_bytes + 2) / 3) * 4 characters, canonical Base64 of at
// most `max_bytes` bytes of the named kind, with a readable size of no zero side. Gives the size.
std::optional<ImageSize> check_image_data_url(std::string_view text, std::size_t max_bytes);

}  // namespace tessaro
