// The workbook photo reader on arbitrary packages: it refuses with one of its three texts or answers
// photos of data rows (never the header row, one per sheet and row) with at most 20 warnings, under
// the same limits as the server, so no input costs more memory than the limits allow.
//
// Input: the package bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/pictures/picture_kind.hpp"
#include "core/pictures/picture_size.hpp"
#include "core/xlsx/row_photos.hpp"
#include "fuzz/fuzz_check.hpp"

namespace tessaro::fuzz {
namespace {

// Accepts what has a picture kind and a readable size (WebP unmeasured), the way the face photo rule
// does in its first steps.
std::expected<xlsx::AcceptedPhoto, std::string> rule(std::string bytes) {
    auto kind = picture_kind(bytes);
    if (!kind) return std::unexpected(std::string("not a picture"));
    auto size = read_image_size(bytes);
    if (*kind != PictureKind::Webp && !size) return std::unexpected(std::string("no size"));
    return xlsx::AcceptedPhoto{std::string(picture_mime(*kind)), std::string(picture_mime(*kind)),
                               static_cast<std::int32_t>(size ? size->width : 0),
                               static_cast<std::int32_t>(size ? size->height : 0)};
}

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto result = xlsx::read_row_photos(bytes, fuzz::rule);
    if (!result) {
        auto e = result.error();
        fuzz::require(e == xlsx::kUnreadablePackage || e == xlsx::kTooManyEntries || e == xlsx::kPackageTooLarge,
                      "a refused workbook is refused with one of the three texts");
        return 0;
    }
    fuzz::require(result->warnings.size() <= xlsx::kMaxPhotoWarnings, "at most 20 warnings");
    std::set<std::pair<std::string, std::uint64_t>> rows;
    for (const auto& p : result->photos) {
        fuzz::require(p.row >= 2, "the header row gives no photo");
        fuzz::require(rows.insert({p.sheet, p.row}).second, "one photo per sheet and row");
        fuzz::require(p.photo != nullptr, "a photo holds its picture");
    }
    return 0;
}
