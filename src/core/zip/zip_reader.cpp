#include "core/zip/zip_reader.hpp"

#include <algorithm>

#include <zip.h>

#include "core/text.hpp"

namespace tessaro::zip {

namespace {

constexpr std::string_view kEndOfDirectory = "PK\x05\x06";
constexpr std::string_view kZip64Locator = "PK\x06\x07";
constexpr std::string_view kZip64EndOfDirectory = "PK\x06\x06";
constexpr std::size_t kEndOfDirectoryLength = 22;
constexpr std::size_t kZip64LocatorLength = 20;
// The stretch at the end of the archive where readers look for the record: the longest comment,
// the record itself and the ZIP64 locator before it.
constexpr std::size_t kTailLength = 65535 + kEndOfDirectoryLength + kZip64LocatorLength + 1;

std::uint64_t le(std::string_view b, std::size_t pos, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[pos + static_cast<std::size_t>(i)]);
    return v;
}

// The entry count of the ZIP64 record that the locator just before `eocd` points at.
std::optional<std::uint64_t> zip64_count(std::string_view b, std::size_t eocd) {
    if (eocd < kZip64LocatorLength) return std::nullopt;
    std::size_t locator = eocd - kZip64LocatorLength;
    if (b.substr(locator, 4) != kZip64Locator) return std::nullopt;
    std::uint64_t record = le(b, locator + 8, 8);
    if (record > b.size() || b.size() - record < 56 || b.substr(record, 4) != kZip64EndOfDirectory)
        return std::nullopt;
    return std::max(le(b, record + 24, 8), le(b, record + 32, 8));
}

}  // namespace

std::optional<std::uint64_t> declared_entry_count(std::string_view b) {
    if (b.size() < kEndOfDirectoryLength) return std::nullopt;
    std::size_t from = b.size() > kTailLength ? b.size() - kTailLength : 0;
    std::optional<std::uint64_t> most;
    // Every candidate record counts, since a reader may settle on any of them.
    for (std::size_t pos = b.find(kEndOfDirectory, from); pos != std::string_view::npos && pos + kEndOfDirectoryLength <= b.size();
         pos = b.find(kEndOfDirectory, pos + 1)) {
        std::uint64_t count = std::max(le(b, pos + 8, 2), le(b, pos + 10, 2));
        if (auto wide = zip64_count(b, pos)) count = std::max(count, *wide);
        most = std::max(most.value_or(0), count);
    }
    return most;
}

struct ZipReader::Impl {
    zip_t* archive = nullptr;
    ~Impl() {
        if (archive) zip_discard(archive);
    }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, OpenError> ZipReader::open(std::string_view bytes, std::uint64_t max_entries) {
    // Even an empty archive holds its end record; libzip would take no bytes at all for a new archive.
    if (bytes.size() < kEndOfDirectoryLength) return std::unexpected(OpenError::Unreadable);
    // Checked before the directory is loaded: loading it costs memory for every declared entry.
    if (auto declared = declared_entry_count(bytes); declared && *declared > max_entries)
        return std::unexpected(OpenError::TooManyEntries);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return std::unexpected(OpenError::Unreadable);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return std::unexpected(OpenError::Unreadable);
    }
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
    ZipReader reader(std::move(impl));
    if (reader.entry_count() > max_entries) return std::unexpected(OpenError::TooManyEntries);
    return reader;
}

std::uint64_t ZipReader::entry_count() const {
    zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::uint64_t> ZipReader::declared_size(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->archive, index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    return st.size;
}

std::optional<std::string_view> ZipReader::name(std::uint64_t index) const {
    const char* n = zip_get_name(impl_->archive, index, ZIP_FL_ENC_RAW);
    if (!n) return std::nullopt;
    return std::string_view(n);
}

std::optional<std::uint64_t> ZipReader::find(std::string_view wanted) const {
    std::string exact(wanted);
    zip_int64_t i = zip_name_locate(impl_->archive, exact.c_str(), ZIP_FL_ENC_RAW);
    if (i >= 0) return static_cast<std::uint64_t>(i);
    std::string lower = text::to_lower_ascii(wanted);
    std::uint64_t count = entry_count();
    for (std::uint64_t k = 0; k < count; ++k) {
        auto n = name(k);
        if (n && n->size() == lower.size() && text::to_lower_ascii(*n) == lower) return k;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ZipReader::find_exact(std::string_view wanted) const {
    if (wanted.find('\0') != std::string_view::npos) return std::nullopt;  // no stored name holds one
    std::string exact(wanted);
    zip_int64_t i = zip_name_locate(impl_->archive, exact.c_str(), ZIP_FL_ENC_RAW);
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

bool ZipReader::can_open(std::uint64_t index) const {
    zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
    if (!file) return false;
    zip_fclose(file);
    return true;
}

std::optional<std::string> ZipReader::read_prefix(std::uint64_t index, std::uint64_t max_bytes, std::uint64_t reserve) const {
    zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
    if (!file) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min(reserve, max_bytes)));
    char buffer[64 * 1024];
    bool ok = true;
    while (out.size() < max_bytes) {
        std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, max_bytes - out.size());
        zip_int64_t n = zip_fread(file, buffer, want);
        if (n < 0) {
            ok = false;  // damaged data, or a checksum that does not match at the end
            break;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    zip_fclose(file);  // an entry left before its end is not checked; the caller only wanted its start
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::string> ZipReader::read(std::uint64_t index, std::uint64_t max_size) const {
    auto size = declared_size(index);
    if (!size || *size > max_size) return std::nullopt;
    zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
    if (!file) return std::nullopt;
    std::string out(static_cast<std::size_t>(*size), '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < out.size()) {
        zip_int64_t n = zip_fread(file, out.data() + got, out.size() - got);
        if (n <= 0) {
            ok = false;  // an error, or content shorter than declared
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (ok) {
        // Reading past the declared end must find nothing more; reaching the end also checks the CRC.
        char extra;
        ok = zip_fread(file, &extra, 1) == 0;
    }
    if (zip_fclose(file) != 0) ok = false;
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace tessaro::zip
