/*
 * Turns the entries of an opened ZIP into classed file names and hands out photo bytes on request.
 * Callers walk the indexes with entry() and call read_photo() for those classed as Photo.
 */
#include "lcd_face/face_archive.hpp"

#include "core/text.hpp"
#include "core/zip/zip_names.hpp"

namespace tessaro::lcd_face {

namespace {

bool photo_extension(std::string_view ext) {
    std::string lower = text::to_lower_ascii(ext);
    return lower == "jpg" || lower == "jpeg" || lower == "png" || lower == "webp";
}

}  // namespace

std::expected<FaceArchive, zip::OpenError> FaceArchive::open(std::string_view bytes) {
    auto reader = zip::ZipReader::open(bytes, kMaxFaceArchiveEntries);
    if (!reader) return std::unexpected(reader.error());
    return FaceArchive(std::move(*reader));
}

FaceArchiveEntry FaceArchive::entry(std::uint64_t index) const {
    // Starts as PassedOver, so each early return below leaves the entry without a count or a
    // result row.
    FaceArchiveEntry e;
    auto raw = zip_.name(index);
    auto size = zip_.declared_size(index);
    if (!raw || !size || !zip_.can_open(index)) return e;
    if (raw->ends_with('/') || raw->ends_with('\\')) return e;  // a folder
    e.name = zip::entry_name_text(*raw);
    if (e.name.starts_with("__MACOSX/") || e.name.find("/.") != std::string::npos) return e;
    // Only "/" separates folders; a backslash is part of a name.
    std::size_t slash = e.name.rfind('/');
    e.bare_name = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
    if (e.bare_name.starts_with('.') || text::to_lower_ascii(e.bare_name) == "manifest.csv") return e;

    // The last dot decides: "a.b.JPG" has the stem "a.b" and counts as a photo.
    std::size_t dot = e.bare_name.rfind('.');
    if (dot == std::string::npos || !photo_extension(std::string_view(e.bare_name).substr(dot + 1))) {
        e.kind = FaceArchiveEntry::Kind::NotPhoto;
        return e;
    }
    e.stem = e.bare_name.substr(0, dot);
    e.declared_size = *size;
    e.kind = *size > kMaxArchivePhotoBytes ? FaceArchiveEntry::Kind::TooLarge : FaceArchiveEntry::Kind::Photo;
    return e;
}

std::optional<std::string> FaceArchive::read_photo(std::uint64_t index) const {
    auto size = zip_.declared_size(index).value_or(0);
    // The declared size can be untrue, so the read has its own limit; the one byte beyond 2 MiB
    // lets the later size check notice a photo that is too long.
    return zip_.read_prefix(index, kMaxArchivePhotoBytes + 1, std::min(size, kMaxArchivePhotoBytes));
}

}  // namespace tessaro::lcd_face
