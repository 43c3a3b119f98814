#pragma once
// The one rule every stored face photo passes: at most 2 MiB, JPEG, PNG or WebP by its leading bytes,
// and for JPEG and PNG between 64 and 4096 pixels on each side. Photos that arrive as text (a data
// URL or bare Base64) are decoded first; the type a data URL names never counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"

namespace tessaro::lcd_face {

inline constexpr std::size_t kMaxFacePhotoBytes = 2 * 1024 * 1024;

struct ValidatedPhoto {
    std::string photo_sha256;  // 64 lower-case hexadecimal digits of the raw bytes
    std::string data_url;      // "data:" mime ";base64," and the bytes
    std::string mime;          // "image/jpeg", "image/png" or "image/webp"
    std::int32_t width = 0;    // 0 for WebP, which is not measured
    std::int32_t height = 0;
};

Result<ValidatedPhoto> validate_face_photo(std::string bytes);
Result<ValidatedPhoto> decode_photo_data_url(std::string_view text);

std::string photo_sha256_hex(std::string_view bytes);

// The bytes of a photo as the library keeps it: the Base64 after the first ";base64," of a text that
// begins "data:", else the whole text as Base64; none when it does not decode.
std::optional<std::string> stored_photo_bytes(std::string_view stored);

// The eight quality words, compared exactly.
bool is_known_face_status(std::string_view word);
// The operator sources ("manual", "batch_import"), whose photos automatic sources never replace.
bool is_manual_face_source(std::string_view word);

}  // namespace tessaro::lcd_face
