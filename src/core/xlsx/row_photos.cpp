/*
 * Walks the candidate pictures of each sheet and keeps at most one photo for a sheet name and row.
 * A media path is loaded and judged at its first use, and its Verdict then answers for later rows
 * and sheets. The order of candidates matters, since the first that passes takes the row, while
 * one that is unreadable, refused or over the byte budget leaves the row open to the next.
 */
#include "core/xlsx/row_photos.hpp"

#include <set>
#include <unordered_map>
#include <utility>

namespace tessaro::xlsx {

namespace {

// What became of one media part: absent or unreadable, refused with a message, or accepted.
struct Verdict {
    // False means the part could not be read; true with a null photo means the rule refused it.
    bool readable = false;
    std::string refusal;
    std::shared_ptr<const AcceptedPhoto> photo;
    std::uint64_t bytes = 0;
};

}  // namespace

std::expected<RowPhotos, std::string_view> read_row_photos(std::string_view workbook, const PhotoRule& rule) {
    auto package = Package::open(workbook);
    if (!package) return std::unexpected(package.error());
    CellPictureTables tables = read_cell_picture_tables(*package);

    RowPhotos out;
    std::set<std::pair<std::string, std::uint64_t>> taken;
    std::unordered_map<std::string, Verdict> verdicts;
    std::uint64_t kept_bytes = 0;
    for (const auto& sheet : read_sheet_list(*package)) {
        SheetPictures found = read_sheet_pictures(*package, tables, sheet);
        for (const auto& candidate : found.pictures) {
            if (candidate.row == 1) continue;  // the header row
            auto key = std::make_pair(sheet.name, candidate.row);
            // Tested before anything is read, so further pictures of a filled row are not loaded
            // and give no warnings.
            if (taken.contains(key)) continue;
            const std::string& path = found.paths[candidate.path];
            auto [it, first_time] = verdicts.try_emplace(path);
            Verdict& verdict = it->second;
            if (first_time) {
                if (auto bytes = package->read_bytes(path)) {
                    verdict.readable = true;
                    // Taken before the bytes are moved into the rule.
                    verdict.bytes = bytes->size();
                    auto photo = rule(std::move(*bytes));
                    if (photo) verdict.photo = std::make_shared<const AcceptedPhoto>(std::move(*photo));
                    else verdict.refusal = std::move(photo.error());
                }
            }
            if (!verdict.readable) continue;
            if (!verdict.photo) {
                // The row stays free: a later picture of the same row may still be taken.
                if (out.warnings.size() < kMaxPhotoWarnings)
                    out.warnings.push_back(sheet.name + " 第 " + std::to_string(candidate.row) + " 行图片已跳过：" +
                                           verdict.refusal);
                continue;
            }
            // A shared photo counts again for each row that keeps it: 32 rows of a 4 MiB picture
            // fill the 128 MiB exactly, and a 33rd is skipped.
            if (kept_bytes + verdict.bytes > kMaxKeptPhotoBytes) continue;
            kept_bytes += verdict.bytes;
            taken.insert(std::move(key));
            out.photos.push_back({sheet.name, candidate.row, candidate.link, verdict.photo});
        }
    }
    return out;
}

}  // namespace tessaro::xlsx
