#pragma once
// Writing a ZIP archive: the entries in the order given, each deflated or stored as the caller says,
// every one carrying the same fixed time stamp (1980-01-01 00:00:00, the zero point of the MS-DOS
// date) so that equal content gives equal archives. No comments, no encryption, names marked UTF-8,
// and ZIP64 records only where sizes, offsets or the entry count need them.
//
// The writer streams: each entry's local header and data are ready to send as soon as the entry is
// added, and only the central directory (a few dozen bytes per entry) waits for the end. So an archive
// of any length costs the memory of one entry at a time.
//
//     ZipStreamWriter zip;
//     TRY_DO(zip.add("a.jpg", photo, false));
//     send(zip.take_output());
//     ...
//     TRY_DO(zip.finish());
//     send(zip.take_output());

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::zip {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;  // false: stored as it is (pictures, which are compressed already)
};

// Deflate level 6, zlib's default.
inline constexpr int kDefaultDeflateLevel = 6;

class ZipStreamWriter {
public:
    explicit ZipStreamWriter(int deflate_level = kDefaultDeflateLevel);
    ZipStreamWriter(ZipStreamWriter&&) noexcept;
    ZipStreamWriter& operator=(ZipStreamWriter&&) noexcept;
    ~ZipStreamWriter();

    // Appends the entry's local header and data to the output; the error text when deflating fails
    // or the archive is finished already.
    std::expected<void, std::string> add(std::string_view name, std::string_view data, bool deflate = true);
    // Appends the central directory and its end records; nothing may be added afterwards.
    std::expected<void, std::string> finish();

    // The bytes produced since the last call, handed over.
    std::string take_output();
    std::size_t pending_output() const { return out_.size(); }
    std::uint64_t entry_count() const { return entries_; }

private:
    struct Deflater;
    int level_;
    std::unique_ptr<Deflater> deflater_;
    std::string out_;
    std::string directory_;  // central directory records so far
    std::uint64_t offset_ = 0;  // bytes of the archive produced so far, taken or not
    std::uint64_t entries_ = 0;
    bool finished_ = false;
};

// The whole archive's bytes, or the writer's error text. The entries are consumed.
std::expected<std::string, std::string> write_zip(std::vector<ZipEntry> entries, int deflate_level = kDefaultDeflateLevel);

}  // namespace tessaro::zip
