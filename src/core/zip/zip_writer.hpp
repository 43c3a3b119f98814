#pragma once
// Writing a ZIP archive in memory: the entries in the order given, each deflated or stored as the
// caller says, every one carrying the same fixed time stamp (1980-01-01 00:00:00, the zero point of
// the MS-DOS date) so that equal content gives equal archives. No comments, no encryption, and ZIP64
// records only where sizes need them.

#include <expected>
#include <string>
#include <vector>

namespace tessaro::zip {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;  // false: stored as it is (pictures, which are compressed already)
};

// Deflate level 6, zlib's default.
inline constexpr int kDefaultDeflateLevel = 6;

// The archive's bytes, or the ZIP writer's error text. The entries are consumed.
std::expected<std::string, std::string> write_zip(std::vector<ZipEntry> entries, int deflate_level = kDefaultDeflateLevel);

}  // namespace tessaro::zip
