/*
 * Builds picture and ZIP bytes in memory and reads the process's memory figures, so that tests can
 * feed odd files to a reader and measure what that costs. Entries are made first, each with its
 * data, checksum and declared size, and make_zip then writes them out without checking that these
 * agree. The small byte writers and the checksum helper at the top serve both the PNG and the ZIP
 * code.
 */
#include "support/workbook_fixtures.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <zlib.h>

namespace tessaro::testing {

namespace {

// Most significant byte first, as PNG wants its numbers: 640 becomes 00 00 02 80.
void put_be32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}
// Least significant byte first, as ZIP wants them: 640 in two bytes becomes 80 02. Bits beyond the
// width are dropped silently.
void put_le(std::string& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t crc_of(std::string_view data) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string c;
    put_be32(c, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length in front, so both are joined
    // before it is taken.
    std::string body = std::string(type) + std::string(data);
    c += body;
    put_be32(c, crc_of(body));
    return c;
}

// Raw deflate (no zlib wrapper), as ZIP entries hold it.
std::string raw_deflate(std::string_view data) {
    // The negative window size is what makes zlib leave out its header and trailer.
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // Everything is deflated in a single call, so the buffer must hold the worst case from the
    // start; a result other than Z_STREAM_END throws.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::uint64_t status_field(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // A line such as "VmRSS:   2048 kB" is matched at its start; stoull skips the blanks and stops
    // at the unit, so 2048 becomes 2097152 bytes. When no line matches or the file cannot be
    // opened, the result is 0.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size())) * 1024;
    return 0;
}

}  // namespace

std::string make_png(std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale, no interlace
    png += png_chunk("IHDR", ihdr);
    std::string rows;
    rows.reserve(static_cast<std::size_t>(height) * (width + 1));
    // Each row has one filter byte before its pixels, here 0 for no filter: a 3 by 2 picture takes
    // 2 * (3 + 1) = 8 bytes.
    for (std::uint32_t y = 0; y < height; ++y) rows += std::string(width + 1, '\x00');
    // Goes into compress as the room available and comes back as the bytes used, to which idat is
    // then cut.
    uLongf len = compressBound(static_cast<uLong>(rows.size()));
    std::string idat(len, '\0');
    compress(reinterpret_cast<Bytef*>(idat.data()), &len, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    idat.resize(len);
    png += png_chunk("IDAT", idat);
    png += png_chunk("IEND", "");
    return png;
}

std::string make_jpeg(std::uint32_t width, std::uint32_t height) {
    std::string j = "\xFF\xD8";
    j += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    j += std::string("\xFF\xC0\x00\x0B\x08", 5);
    // A JPEG frame header puts the height before the width, each in two bytes with the high one
    // first. Sizes above 65535 lose their upper bits.
    j += static_cast<char>(height >> 8);
    j += static_cast<char>(height & 0xFF);
    j += static_cast<char>(width >> 8);
    j += static_cast<char>(width & 0xFF);
    j += std::string("\x01\x01\x11\x00", 4);
    j += "\xFF\xD9";
    return j;
}

std::string make_webp() { return std::string("RIFF\x1a\x00\x00\x00WEBPVP8 ", 16) + std::string(14, '\x00'); }

RawEntry deflated_entry(std::string name, std::string_view content) {
    // The checksum is that of the content before compression, as ZIP requires.
    auto crc = crc_of(content);
    return {std::move(name), raw_deflate(content), 8, crc, content.size()};
}

RawEntry stored_entry(std::string name, std::string_view content) {
    auto crc = crc_of(content);
    return {std::move(name), std::string(content), 0, crc, content.size()};
}

RawEntry zero_bomb_entry(std::string name, std::uint64_t size) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    std::uint64_t left = size;
    uLong crc = crc32(0, nullptr, 0);
    int flush = Z_NO_FLUSH;
    // Feeds the same block of zeros again and again: 2.5 MiB takes passes of 1, 1 and 0.5 MiB, and
    // the last one finishes the stream. A do loop, so that size 0 still gets the pass that writes
    // the end of the stream.
    do {
        std::size_t n = std::min<std::uint64_t>(left, zeros.size());
        left -= n;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(n));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(n);
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full buffer may mean that more output waits, so deflate is called again until it
        // leaves room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return {std::move(name), std::move(out), 8, static_cast<std::uint32_t>(crc), size};
}

std::string make_zip(const std::vector<RawEntry>& entries) {
    std::string zip, directory;
    for (const auto& e : entries) {
        // Taken before the local header is written, since the directory must point at that header.
        // The header has 30 bytes plus the name, so a first entry with a 5-byte name and 10 bytes
        // of data puts the second at 45.
        std::uint64_t offset = zip.size();
        // Both header kinds share most fields in the same order; the central one adds its own
        // before and after them.
        auto header = [&](std::string& out, bool central) {
            put_le(out, central ? 0x02014b50 : 0x04034b50, 4);
            if (central) put_le(out, 20, 2);  // version made by
            put_le(out, 20, 2);               // version needed
            put_le(out, 0, 2);                // flags
            put_le(out, e.method, 2);
            put_le(out, 0, 2);                // time
            put_le(out, 0x21, 2);             // date: 1980-01-01
            put_le(out, e.crc, 4);
            // The stored size is the true length of the data, while the declared size is written
            // as the entry gives it.
            put_le(out, e.data.size(), 4);
            put_le(out, e.declared_size, 4);
            put_le(out, e.name.size(), 2);
            put_le(out, 0, 2);  // extra field
            if (central) {
                put_le(out, 0, 2);  // comment
                put_le(out, 0, 2);  // disk
                put_le(out, 0, 2);  // internal attributes
                put_le(out, 0, 4);  // external attributes
                put_le(out, offset, 4);
            }
            out += e.name;
        };
        header(zip, false);
        zip += e.data;
        // Collected apart because the directory has to follow the data of the last entry.
        header(directory, true);
    }
    std::uint64_t directory_offset = zip.size();
    zip += directory;
    put_le(zip, 0x06054b50, 4);
    put_le(zip, 0, 2);
    put_le(zip, 0, 2);
    // The count appears twice, for this disk and for the whole archive, in 16 bits each.
    put_le(zip, entries.size(), 2);
    put_le(zip, entries.size(), 2);
    put_le(zip, directory.size(), 4);
    put_le(zip, directory_offset, 4);
    put_le(zip, 0, 2);
    return zip;
}

std::string make_zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::vector<RawEntry> entries;
    for (const auto& [name, content] : parts) entries.push_back(deflated_entry(name, content));
    return make_zip(entries);
}

bool reset_peak_memory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // The write waits in the stream's buffer until here; only then does a refusal by the system
    // show in the state that is returned.
    out.flush();
    return static_cast<bool>(out);
}

std::uint64_t peak_memory_bytes() { return status_field("VmHWM:"); }
std::uint64_t current_memory_bytes() { return status_field("VmRSS:"); }

}  // namespace tessaro::testing
