/*
 * Connects the general reader of row photos to the face photo rule and turns an accepted photo
 * into JSON. The reader calls face_photo_rule for pictures it finds.
 */
#include "users/workbook_photos.hpp"

#include "lcd_face/face_photo.hpp"

namespace tessaro::users {

namespace {

std::expected<xlsx::AcceptedPhoto, std::string> face_photo_rule(std::string bytes) {
    auto photo = lcd_face::validate_face_photo(std::move(bytes));
    if (!photo) {
        // The error holds one of several types; if it is not an ApiError, a general text stands in
        // for the message.
        const auto* refusal = std::get_if<ApiError>(&photo.error().value);
        return std::unexpected(std::string(refusal ? refusal->message : std::string_view("图片无效")));
    }
    return xlsx::AcceptedPhoto{std::move(photo->data_url), std::move(photo->mime), photo->width, photo->height};
}

}  // namespace

std::expected<WorkbookPhotos, std::string_view> read_xlsx_workbook(std::string_view bytes) {
    return xlsx::read_row_photos(bytes, face_photo_rule);
}

// The row must hold a photo, as it is dereferenced unchecked. "format" tells how the picture is
// linked to the sheet; the image type is in "mime".
Json photo_object(const xlsx::RowPhoto& p) {
    return Json{{"sheet", p.sheet},
                {"row", p.row},
                {"data_url", p.photo->data_url},
                {"width", p.photo->width},
                {"height", p.photo->height},
                {"mime", p.photo->mime},
                {"format", xlsx::picture_link_word(p.link)}};
}

}  // namespace tessaro::users
