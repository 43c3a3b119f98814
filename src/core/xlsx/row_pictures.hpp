#pragma once
// Finding the pictures that spreadsheet producers tie to rows of a workbook, without reading them:
// pictures anchored to a cell in a sheet's drawing (any producer), WPS Office cell images named by a
// DISPIMG call in a cell, and Microsoft Excel pictures placed in a cell through its value metadata.
// Every defect of the package (an absent, oversized, damaged or malformed part, a relationship that
// points nowhere, a row that cannot be read) only removes the pictures that depend on it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/xlsx/cell_picture_tables.hpp"
#include "core/xlsx/package.hpp"

namespace tessaro::xlsx {

enum class PictureLink { Drawing, WpsDispimg, Excel365Cell };

// "drawing", "wps_dispimg", "excel365_cell".
std::string_view picture_link_word(PictureLink link);

struct SheetRef {
    std::string name;
    std::string path;
};

// The sheets the workbook part lists with their parts, in order; ("Sheet1", xl/worksheets/sheet1.xml)
// when the workbook or its relationships cannot be read or list none. A package of at most 4000
// entries holds no more sheets than that, so a longer list is cut there.
std::vector<SheetRef> read_sheet_list(const Package& package);

// The candidates of one sheet: first its drawing pictures (drawing by drawing, anchors in document
// order), then its cell pictures in cell order. Media paths are listed once and referred to by index,
// so a sheet of many cells costs little memory.
struct SheetPictures {
    struct Picture {
        std::uint32_t path;  // index into paths
        PictureLink link;
        std::uint64_t row;
    };
    std::vector<std::string> paths;
    std::vector<Picture> pictures;
};
SheetPictures read_sheet_pictures(const Package& package, const CellPictureTables& tables, const SheetRef& sheet);

}  // namespace tessaro::xlsx
