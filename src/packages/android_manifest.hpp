#pragma once
// The facts of an Android package's AndroidManifest.xml, which the package holds as Android's
// binary XML: a document chunk holding a string pool, a resource map and the element chunks. Only
// the manifest element (package, versionCode, versionName) and uses-sdk (minSdkVersion,
// targetSdkVersion) are read; attributes are known by their resource id or their name. Every offset
// and length is checked against its chunk, and at most 65,536 pool strings are taken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::packages {

inline constexpr std::size_t kMaxManifestBytes = 512 * 1024;
inline constexpr std::uint32_t kMaxPoolStrings = 65536;

struct ManifestFacts {
    std::optional<std::string> package;
    std::optional<std::string> version_name;
    std::optional<std::uint32_t> version_code;
    std::optional<std::uint32_t> min_sdk;
    std::optional<std::uint32_t> target_sdk;
};

// The facts of the document, or none when it cannot be read or holds no manifest element.
std::optional<ManifestFacts> parse_android_manifest(std::string_view document);

// The strings of one string-pool chunk (the whole chunk, header included), or none when the pool is
// broken.
std::optional<std::vector<std::string>> read_string_pool(std::string_view chunk);

}  // namespace tessaro::packages
