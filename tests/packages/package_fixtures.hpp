#pragma once
// Terminal packages made by the tests themselves: Android binary XML manifests written chunk by
// chunk, Android packages around them, and ESP-IDF application images with their descriptor.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::testing {

// One attribute of a binary XML element: a string value (type 0x03), an integer (0x10 or 0x11), or a
// value of another type that only carries a raw string (or none).
struct XmlAttribute {
    std::string name;
    std::uint32_t resource_id = 0;  // 0: not in the resource map
    std::uint8_t type = 0x03;
    std::optional<std::string> text;  // the string of a 0x03 value, or the raw value of other types
    std::uint32_t data = 0;           // the integer of 0x10 / 0x11
};

struct XmlElement {
    std::string name;
    std::vector<XmlAttribute> attributes;
};

inline constexpr std::uint32_t kResVersionCode = 0x0101021B;
inline constexpr std::uint32_t kResVersionName = 0x0101021C;
inline constexpr std::uint32_t kResMinSdk = 0x0101020C;
inline constexpr std::uint32_t kResTargetSdk = 0x01010270;

// A binary XML document: one string pool (UTF-8 or UTF-16), the resource map of the attribute names
// that carry ids, then a start element chunk per element.
std::string binary_xml(const std::vector<XmlElement>& elements, bool utf8_pool = false);

struct ManifestSpec {
    std::string package = "com.example.attendance";
    std::optional<std::string> version_name = "2.3.1";
    std::optional<std::uint32_t> version_code = 231;
    std::uint32_t min_sdk = 24;
    std::uint32_t target_sdk = 33;
    bool utf8_pool = false;
};
std::string android_manifest(const ManifestSpec& spec = {});

// An Android package: the manifest at the root (unless it is none) and the other entries given.
std::string make_apk(const std::optional<std::string>& manifest,
                     const std::vector<std::pair<std::string, std::string>>& entries = {});

struct EspSpec {
    std::string version = "v1.4.2";
    std::string project_name = "edge-attendance";
    std::string time = "10:20:30";
    std::string date = "Mar  1 2026";
    std::string idf_version = "v5.3.1";
    std::size_t size = 256;  // the whole image, at least 64 bytes
};
std::string esp_image(const EspSpec& spec = {});

// A multipart/form-data body of the package routes: an optional "apk" part with its file name, and
// an optional "metadata" part; returns the body and its content type.
struct PackageForm {
    std::optional<std::pair<std::string, std::string>> apk;  // file name, bytes
    std::optional<std::string> metadata;
};
std::pair<std::string, std::string> package_form(const PackageForm& form);

}  // namespace tessaro::testing
