#pragma once
// Bytes for workbook tests: real PNG pictures and JPEG headers of a chosen size, and ZIP archives
// built entry by entry, also with declared sizes that lie about their content.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::testing {

// A decodable grey PNG of that size.
std::string make_png(std::uint32_t width, std::uint32_t height);
// A JPEG that begins as every JPEG does and carries a frame header of that size (not decodable).
std::string make_jpeg(std::uint32_t width, std::uint32_t height);
// A WebP container header (not measurable, as WebP pictures are not measured).
std::string make_webp();

// One entry as it is stored: its data (deflated or not), the checksum of its content and the
// uncompressed size that its headers declare, which a test may set to a lie.
struct RawEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 8;  // 8 deflate, 0 stored
    std::uint32_t crc = 0;
    std::uint64_t declared_size = 0;
};

RawEntry deflated_entry(std::string name, std::string_view content);
RawEntry stored_entry(std::string name, std::string_view content);
// A deflated entry of `size` zero bytes, made without holding them in memory.
RawEntry zero_bomb_entry(std::string name, std::uint64_t size);

// A ZIP archive written by hand, so that tests control every header field.
std::string make_zip(const std::vector<RawEntry>& entries);
// An archive of these (name, content) pairs, every entry deflated.
std::string make_zip_of(const std::vector<std::pair<std::string, std::string>>& parts);

// The process's peak resident memory is reset (where the system allows it) and read back, in bytes.
bool reset_peak_memory();
std::uint64_t peak_memory_bytes();
std::uint64_t current_memory_bytes();

}  // namespace tessaro::testing
