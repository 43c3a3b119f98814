#pragma once
// Reads what the tests check of a Windows executable: its machine and subsystem, its resources by type
// and id, and the strings and fixed version of its version resource.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::testing {

struct PeImage {
    std::uint16_t machine = 0;
    std::uint16_t subsystem = 0;
    // type id -> resource id -> data (the first language); named resources are left out.
    std::map<std::uint32_t, std::map<std::uint32_t, std::string>> resources;
};

// Throws std::runtime_error for a file that is no 64-bit PE image.
PeImage read_pe_image(const std::string& path);

struct VersionResource {
    std::uint32_t file_version_ms = 0, file_version_ls = 0, product_version_ms = 0, product_version_ls = 0;
    // StringFileInfo values, in UTF-8, of every string table.
    std::map<std::string, std::string> strings;
};
std::optional<VersionResource> read_version_resource(const std::string& data);

inline constexpr std::uint32_t kResourceIcon = 3;
inline constexpr std::uint32_t kResourceGroupIcon = 14;
inline constexpr std::uint32_t kResourceVersion = 16;
inline constexpr std::uint32_t kResourceManifest = 24;

}  // namespace vorn::testing
