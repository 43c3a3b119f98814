#pragma once
// The photos embedded in an uploaded user workbook, judged by the face photo rule: every picture tied
// to a data row (drawing anchors, WPS cell images, Excel pictures in cells), the first valid one of
// each row, with warnings for the pictures the rule refuses. CPU-bound and blocking: callers run it
// on the pool for blocking work.

#include <expected>
#include <string_view>

#include "core/json.hpp"
#include "core/xlsx/row_photos.hpp"

namespace tessaro::users {

using WorkbookPhotos = xlsx::RowPhotos;

// Fails only with one of the three texts of a package that cannot be opened (not a ZIP archive, more
// than 4000 entries, over 128 MiB declared).
std::expected<WorkbookPhotos, std::string_view> read_xlsx_workbook(std::string_view bytes);

// {"sheet", "row", "data_url", "width", "height", "mime", "format"}.
Json photo_object(const xlsx::RowPhoto& photo);

}  // namespace tessaro::users
