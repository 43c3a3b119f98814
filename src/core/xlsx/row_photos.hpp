#pragma once
// The photos of a workbook's rows: every candidate picture, sheet by sheet in the order of
// read_sheet_pictures, read and judged by the caller's photo rule; the first acceptable picture of
// each (sheet, row) is kept and the header row is never read. Pictures the rule refuses give warnings
// naming their row (at most 20).
//
// One media part may be named by many rows. It is read and judged once, and the photos kept share its
// text; and the photos kept never hold more than 128 MiB of pictures in all (what a package can hold
// in distinct parts), so a few bytes of cells cannot multiply one picture into an answer of gigabytes.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/xlsx/row_pictures.hpp"

namespace tessaro::xlsx {

inline constexpr std::size_t kMaxPhotoWarnings = 20;
inline constexpr std::uint64_t kMaxKeptPhotoBytes = kMaxPackageDeclaredBytes;

// What the photo rule makes of an acceptable picture.
struct AcceptedPhoto {
    std::string data_url;
    std::string mime;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The photo rule: the accepted photo, or the message that says why the picture is refused.
using PhotoRule = std::function<std::expected<AcceptedPhoto, std::string>(std::string bytes)>;

struct RowPhoto {
    std::string sheet;
    std::uint64_t row = 0;
    PictureLink link = PictureLink::Drawing;
    std::shared_ptr<const AcceptedPhoto> photo;
};

struct RowPhotos {
    std::vector<RowPhoto> photos;
    std::vector<std::string> warnings;
};

// Opens the package (failing with one of the texts of Package::open) and collects its row photos.
// A workbook without usable pictures gives two empty lists.
std::expected<RowPhotos, std::string_view> read_row_photos(std::string_view workbook, const PhotoRule& rule);

}  // namespace tessaro::xlsx
