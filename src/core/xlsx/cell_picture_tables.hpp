#pragma once
// The workbook-wide tables through which cells lead to pictures: the cell images of WPS Office
// (xl/cellimages.xml, named by DISPIMG calls, with the shared strings such calls may stand in), and
// the value metadata and rich values through which Microsoft Excel places a picture in a cell. A
// missing, oversized or malformed part leaves its table empty.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/xlsx/package.hpp"

namespace tessaro::xlsx {

// The workbook-wide tables that lead cells to pictures.
struct CellPictureTables {
    std::unordered_map<std::string, std::string> cell_images;        // WPS picture name to media part
    std::vector<std::string> shared_strings;                         // read only when cell_images is not empty
    std::unordered_map<std::uint64_t, std::string> value_metadata;   // value-metadata block to media part
};
CellPictureTables read_cell_picture_tables(const Package& package);

}  // namespace tessaro::xlsx
