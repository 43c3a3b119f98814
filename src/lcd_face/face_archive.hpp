#pragma once
// Reading a face archive: a ZIP whose photos are named after the employees. Opening reads the
// directory only and refuses archives of more than 2000 entries (folders included); each entry is
// then classed by its name and declared size alone, and a photo's bytes are read only when asked,
// never more than 2 MiB and one byte of them. What is not a photo is passed over (folders, the
// __MACOSX folder, hidden files and folders, manifest.csv, entries that cannot be opened) or counted
// as skipped (other extensions).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/zip/zip_reader.hpp"

namespace tessaro::lcd_face {

inline constexpr std::uint64_t kMaxFaceArchiveEntries = 2000;
inline constexpr std::uint64_t kMaxArchivePhotoBytes = 2 * 1024 * 1024;

struct FaceArchiveEntry {
    enum class Kind {
        PassedOver,  // no count, no result row
        NotPhoto,    // counted as skipped
        TooLarge,    // declared over 2 MiB: a failure row without an account
        Photo,       // a photo to match and store
    };
    Kind kind = Kind::PassedOver;
    std::string name;       // the whole name inside the archive, decoded
    std::string bare_name;  // after the last "/"
    std::string stem;       // the bare name without its last "." and extension
    std::uint64_t declared_size = 0;
};

class FaceArchive {
public:
    // `bytes` must outlive the archive.
    static std::expected<FaceArchive, zip::OpenError> open(std::string_view bytes);

    std::uint64_t entry_count() const { return zip_.entry_count(); }
    FaceArchiveEntry entry(std::uint64_t index) const;
    // The photo's bytes, at most 2 MiB and one byte of them (a longer photo is the photo rule's to
    // refuse); none when they cannot be read or inflated.
    std::optional<std::string> read_photo(std::uint64_t index) const;

private:
    explicit FaceArchive(zip::ZipReader zip) : zip_(std::move(zip)) {}
    zip::ZipReader zip_;
};

}  // namespace tessaro::lcd_face
