/*
 * Builds a ZIP archive as a byte string that the caller can take away piece by piece. Each add
 * compresses or copies one entry, appends its local header and data to the pending output, and
 * keeps a matching central record in directory_ until finish writes these records and the closing
 * ones. offset_ counts every byte produced, so taking output between calls does not disturb the
 * positions recorded. Entries must be added before finish; once it has run, both calls return an
 * error. write_zip runs the same sequence over a complete list.
 */
#include "core/zip/zip_writer.hpp"

#include <zlib.h>

#include <limits>
#include <utility>

namespace tessaro::zip {

namespace {

// MS-DOS date of 1980-01-01: year 0 since 1980, month 1, day 1; time 00:00:00.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;  // ZIP64
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

// Writes the low byte first on any host, as ZIP requires: 0x4b50 becomes 50 4b. Higher bits are
// dropped, so callers check a value or substitute the all-ones marker beforehand.
void put16(std::string& out, std::uint64_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, v & 0xFFFFFFFF);
    put32(out, v >> 32);
}

}  // namespace

// zlib's internal state points back to its z_stream, so the struct lives on the heap and keeps its
// address when the writer moves. One state serves all entries, and deflateEnd may run only after a
// successful init, which ready records.
struct ZipStreamWriter::Deflater {
    z_stream zs{};
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&zs);
    }
};

ZipStreamWriter::ZipStreamWriter(int deflate_level) : level_(deflate_level), deflater_(std::make_unique<Deflater>()) {}
// Defaulted here because unique_ptr needs the complete Deflater type to destroy it.
ZipStreamWriter::ZipStreamWriter(ZipStreamWriter&&) noexcept = default;
ZipStreamWriter& ZipStreamWriter::operator=(ZipStreamWriter&&) noexcept = default;
ZipStreamWriter::~ZipStreamWriter() = default;

std::expected<void, std::string> ZipStreamWriter::add(std::string_view name, std::string_view data, bool deflate) {
    if (finished_) return std::unexpected(std::string("the archive is finished"));
    // The format holds the name length in 16 bits, so 65535 bytes is the longest that fits.
    if (name.size() > kMax16) return std::unexpected(std::string("entry name too long"));

    std::string compressed;
    std::string_view stored = data;
    if (deflate) {
        auto& d = *deflater_;
        // Raw deflate (no zlib header), as ZIP entries carry it.
        int rc = d.ready ? deflateReset(&d.zs) : deflateInit2(&d.zs, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) return std::unexpected(std::string("cannot start deflate"));
        d.ready = true;
        // deflateBound covers the worst case for this input, so one Z_FINISH call can complete;
        // any result but Z_STREAM_END counts as failure.
        compressed.resize(deflateBound(&d.zs, static_cast<uLong>(data.size())));
        d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        d.zs.avail_in = static_cast<uInt>(data.size());
        d.zs.next_out = reinterpret_cast<Bytef*>(compressed.data());
        d.zs.avail_out = static_cast<uInt>(compressed.size());
        // The casts above would cut a length beyond uInt, so the size test comes first and deflate
        // never runs on it. Returning here leaves the output, directory and offset as they were.
        if (data.size() > std::numeric_limits<uInt>::max() || ::deflate(&d.zs, Z_FINISH) != Z_STREAM_END)
            return std::unexpected(std::string("deflate failed"));
        compressed.resize(d.zs.total_out);
        stored = compressed;
    }
    // The checksum covers the uncompressed data, whichever method is used.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));

    const std::uint64_t size = data.size(), csize = stored.size(), at = offset_;
    // A value equal to 0xFFFFFFFF counts as wide too, because that value is the marker pointing to
    // the ZIP64 field: 4294967294 still fits, 4294967295 does not.
    const bool wide_sizes = size >= kMax32 || csize >= kMax32;
    const bool wide_offset = at >= kMax32;
    const std::uint16_t method = deflate ? 8 : 0;
    const std::uint16_t needed = wide_sizes || wide_offset ? kVersion45 : kVersion20;

    std::string local;
    put32(local, 0x04034b50);
    put16(local, needed);
    put16(local, kUtf8Names);
    put16(local, method);
    put16(local, kDosTime);
    put16(local, kDosDate);
    put32(local, crc);
    put32(local, wide_sizes ? kMax32 : csize);
    put32(local, wide_sizes ? kMax32 : size);
    put16(local, name.size());
    // 20 is 2 bytes of tag, 2 of length and two 8-byte sizes. The local ZIP64 field must carry
    // both sizes even when only one is large.
    put16(local, wide_sizes ? 20 : 0);
    local += name;
    if (wide_sizes) {
        put16(local, 0x0001);
        put16(local, 16);
        put64(local, size);
        put64(local, csize);
    }

    // The central record names in its ZIP64 field only the values that do not fit.
    std::string extra;
    // The format fixes this order, and a reader tells which values are present by which 32-bit
    // fields hold the marker.
    if (wide_sizes) {
        put64(extra, size);
        put64(extra, csize);
    }
    if (wide_offset) put64(extra, at);
    std::string& dir = directory_;
    put32(dir, 0x02014b50);
    put16(dir, kVersion45);
    put16(dir, needed);
    put16(dir, kUtf8Names);
    put16(dir, method);
    put16(dir, kDosTime);
    put16(dir, kDosDate);
    put32(dir, crc);
    put32(dir, wide_sizes ? kMax32 : csize);
    put32(dir, wide_sizes ? kMax32 : size);
    put16(dir, name.size());
    // The 4 are the tag and length: a wide offset alone gives 8 + 4 = 12, all three values 24 + 4
    // = 28.
    put16(dir, extra.empty() ? 0 : extra.size() + 4);
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    put32(dir, 0);  // external attributes
    put32(dir, wide_offset ? kMax32 : at);
    dir += name;
    if (!extra.empty()) {
        put16(dir, 0x0001);
        put16(dir, extra.size());
        dir += extra;
    }

    out_ += local;
    out_ += stored;
    offset_ += local.size() + stored.size();
    ++entries_;
    return {};
}

std::expected<void, std::string> ZipStreamWriter::finish() {
    if (finished_) return std::unexpected(std::string("the archive is finished"));
    finished_ = true;
    // Taken before the directory is appended and cleared, since the end records need its start and
    // length.
    const std::uint64_t dir_offset = offset_, dir_size = directory_.size();
    out_ += directory_;
    offset_ += directory_.size();
    directory_ = {};

    // 65535 entries already need ZIP64, as that count is the 16-bit marker.
    const bool wide = entries_ >= kMax16 || dir_offset >= kMax32 || dir_size >= kMax32;
    if (wide) {
        const std::uint64_t record = offset_;
        std::string end64;
        put32(end64, 0x06064b50);
        // The whole record is 56 bytes; less the 4-byte signature and this 8-byte field, 44
        // remain.
        put64(end64, 44);  // the record's size after this field
        put16(end64, kVersion45);
        put16(end64, kVersion45);
        put32(end64, 0);
        put32(end64, 0);
        put64(end64, entries_);
        put64(end64, entries_);
        put64(end64, dir_size);
        put64(end64, dir_offset);
        put32(end64, 0x07064b50);  // the locator
        put32(end64, 0);
        put64(end64, record);
        put32(end64, 1);
        out_ += end64;
        offset_ += end64.size();
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // Once wide, all four fields carry the marker, even if only one value overflowed, and the
    // reader takes them from the ZIP64 record.
    put16(end, wide ? kMax16 : entries_);
    put16(end, wide ? kMax16 : entries_);
    put32(end, wide ? kMax32 : dir_size);
    put32(end, wide ? kMax32 : dir_offset);
    put16(end, 0);  // comment
    out_ += end;
    offset_ += end.size();
    return {};
}

std::string ZipStreamWriter::take_output() { return std::exchange(out_, std::string()); }

std::expected<std::string, std::string> write_zip(std::vector<ZipEntry> entries, int deflate_level) {
    ZipStreamWriter zip(deflate_level);
    std::string out;
    for (auto& e : entries) {
        if (auto added = zip.add(e.name, e.data, e.deflate); !added) return std::unexpected(added.error());
        out += zip.take_output();
        // Releases the entry's name and data before the next one is compressed, so input and
        // output are not both held in full.
        e = ZipEntry{};
    }
    if (auto done = zip.finish(); !done) return std::unexpected(done.error());
    out += zip.take_output();
    return out;
}

}  // namespace tessaro::zip
