#pragma once
// Reading a ZIP archive held in memory without trusting it. Opening reads only the central
// directory, and refuses an archive that declares more entries than the caller allows before the
// directory is loaded; an entry is inflated only when its declared size is within the caller's limit,
// into a buffer of that size, and counts as unreadable when its content turns out longer or shorter
// than declared or fails its checksum. So no archive, however crafted, costs more memory than the
// limits the caller chose.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::zip {

enum class OpenError {
    Unreadable,       // not a ZIP archive, or its directory cannot be read
    TooManyEntries,   // more entries than allowed
};

class ZipReader {
public:
    // `bytes` must outlive the reader; nothing is copied.
    static std::expected<ZipReader, OpenError> open(std::string_view bytes, std::uint64_t max_entries);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    std::uint64_t entry_count() const;
    // The uncompressed size the directory declares, or none when the entry cannot be opened.
    std::optional<std::uint64_t> declared_size(std::uint64_t index) const;
    // The entry's name as stored (its raw bytes).
    std::optional<std::string_view> name(std::uint64_t index) const;
    // The entry of exactly this name, else the first in archive order whose name equals it ignoring
    // ASCII letter case.
    std::optional<std::uint64_t> find(std::string_view name) const;
    // The entry of exactly this stored name, by the archive's name index alone.
    std::optional<std::uint64_t> find_exact(std::string_view name) const;
    // Whether the entry's content can be opened at all (not encrypted, a known compression method, a
    // readable local header).
    bool can_open(std::uint64_t index) const;
    // The whole content when the declared size is at most `max_size` and the content reads back
    // complete, exactly as long as declared and with a matching checksum; otherwise none.
    std::optional<std::string> read(std::uint64_t index, std::uint64_t max_size) const;
    // At most the first `max_bytes` of the content, whatever the size the directory declares; the
    // buffer grows with what arrives (from at most `reserve` bytes), so a lying declaration costs
    // nothing. Content that ends within the limit is checked against its checksum. None when the entry
    // cannot be opened or its data cannot be inflated.
    std::optional<std::string> read_prefix(std::uint64_t index, std::uint64_t max_bytes, std::uint64_t reserve = 0) const;

private:
    struct Impl;
    explicit ZipReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The largest entry count that any end-of-central-directory record near the end of the bytes declares
// (the ZIP64 record's count where one is present), read without building the directory; none when no
// such record is found.
std::optional<std::uint64_t> declared_entry_count(std::string_view bytes);

}  // namespace tessaro::zip
