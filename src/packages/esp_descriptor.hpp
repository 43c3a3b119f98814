#pragma once
// The application descriptor of an ESP-IDF application image: the 24-byte image header (magic
// 0xE9), the first segment's 8-byte header, then at offset 32 the descriptor (magic 0xABCD5432)
// with its fixed-width text fields: version, project name, build time and date, IDF version. A
// field is read only when the image reaches its end.

#include <optional>
#include <string>
#include <string_view>

#include "packages/package_inspection.hpp"

namespace tessaro::packages {

inline constexpr unsigned char kEspImageMagic = 0xE9;
inline constexpr std::uint32_t kEspDescriptorMagic = 0xABCD5432;

// Whether the bytes begin as an ESP-IDF application image (both magic values, at least 64 bytes).
bool is_esp_app_image(std::string_view content);

// The facts of the image (install type 2), or none when it is not one.
std::optional<DetectedPackageInfo> parse_esp_app_descriptor(std::string_view content);

// One fixed-width field as text: up to its first NUL, valid UTF-8, trimmed, not empty and without
// control characters; none otherwise.
std::optional<std::string> read_descriptor_text(std::string_view field);

}  // namespace tessaro::packages
