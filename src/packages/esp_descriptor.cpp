/*
 * Recognises an ESP-IDF application image by its two magic values and reads the descriptor's text
 * fields at fixed offsets. Each field is cut out and cleaned separately, so an unusable one is
 * absent without affecting the others. The version also decides whether a description is
 * suggested.
 */
#include "packages/esp_descriptor.hpp"

#include "core/text.hpp"

namespace tessaro::packages {

namespace {

struct DescriptorField {
    std::size_t offset, width;
};
// Offsets count from the start of the image, not of the descriptor.
constexpr DescriptorField kVersion{48, 32}, kProjectName{80, 32}, kTime{112, 16}, kDate{128, 16}, kIdfVersion{144, 32};

std::uint32_t le32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down: 32 54 CD AB becomes 0xABCD5432.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::optional<std::string> field_text(std::string_view content, DescriptorField f) {
    if (content.size() < f.offset + f.width) return std::nullopt;
    return read_descriptor_text(content.substr(f.offset, f.width));
}

}  // namespace

bool is_esp_app_image(std::string_view content) {
    // The size test comes first, as it covers both magic reads. An image of 64 to 79 bytes passes
    // but is too short for any field.
    return content.size() >= 64 && static_cast<unsigned char>(content[0]) == kEspImageMagic &&
           le32(content, 32) == kEspDescriptorMagic;
}

std::optional<std::string> read_descriptor_text(std::string_view field) {
    // Cut before the UTF-8 check, so bytes after the NUL cannot spoil the text. Without a NUL the
    // whole field is taken.
    field = field.substr(0, field.find('\0'));
    if (!text::is_valid_utf8(field)) return std::nullopt;
    std::string_view t = text::trim(field);
    if (t.empty() || text::has_control_character(t)) return std::nullopt;
    return std::string(t);
}

std::optional<DetectedPackageInfo> parse_esp_app_descriptor(std::string_view content) {
    if (!is_esp_app_image(content)) return std::nullopt;
    DetectedPackageInfo info;
    info.install_type = static_cast<std::int32_t>(PackageKind::EspFirmware);
    info.raw_version = field_text(content, kVersion);
    info.project_name = field_text(content, kProjectName);
    info.compile_time = field_text(content, kTime);
    info.compile_date = field_text(content, kDate);
    info.idf_version = field_text(content, kIdfVersion);
    info.version = usable_version(info.raw_version);
    if (info.version) {
        std::vector<std::string> parts;
        if (info.project_name) parts.push_back(*info.project_name);
        if (info.idf_version) parts.push_back("ESP-IDF " + *info.idf_version);
        if (info.compile_date) parts.push_back(*info.compile_date);
        std::string description = "ESP32-P4 边缘考勤固件 v" + *info.version;
        if (!parts.empty()) {
            description += " (";
            // With project "door" and IDF "v5.3" the brackets read "(door · ESP-IDF v5.3)"; absent
            // parts leave no stray separator.
            for (std::size_t i = 0; i < parts.size(); ++i) description += (i ? " · " : "") + parts[i];
            description += ")";
        }
        info.suggested_description = std::move(description);
    }
    return info;
}

}  // namespace tessaro::packages
