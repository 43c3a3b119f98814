#pragma once
// A sheet's drawing part that places pictures in cells: each picture is scaled to fit a box (keeping
// its aspect ratio), centred in its cell and anchored to that cell with a two-cell anchor, so the
// picture moves with its row and reads back as belonging to it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pictures/picture_size.hpp"

namespace tessaro::xlsx {

// Sizes in EMU (914,400 per inch, 12,700 per point).
struct PictureBox {
    std::int64_t max_width;
    std::int64_t max_height;
    std::int64_t min_extent;   // neither side is drawn smaller
    std::int64_t cell_width;   // the cell the picture is centred in
    std::int64_t cell_height;
};

struct DrawnPicture {
    std::uint32_t column;      // zero-based
    std::uint64_t row;         // zero-based sheet row
    std::string target;        // the media part, relative to the drawing's folder ("../media/face_1.png")
    // The pixel size from the picture's header; none draws it as a square.
    std::optional<ImageSize> pixels;
};

struct PictureFrame {
    std::int64_t cx, cy;            // drawn size
    std::int64_t col_off, row_off;  // offsets of the top-left corner inside the cell
};

// Scales to min(max_width / w, max_height / h) (an unreadable or zero side counts as 1 pixel),
// truncates, keeps each side within min_extent and its maximum, and centres in the cell.
PictureFrame fit_picture(std::optional<ImageSize> pixels, const PictureBox& box);

// The drawing part: picture n (from 1) is anchored as "Face_n" with relationship "rIdn".
std::string picture_drawing_xml(const std::vector<DrawnPicture>& pictures, const PictureBox& box);
// The drawing's relationships part: "rIdn" of type image to each picture's target.
std::string picture_drawing_relationships_xml(const std::vector<DrawnPicture>& pictures);

}  // namespace tessaro::xlsx
