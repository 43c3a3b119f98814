/*
 * Checks raw photo bytes and packs them with their hash, MIME type and size into a ValidatedPhoto.
 * Text input is decoded by decode_photo_data_url and then goes through validate_face_photo, so
 * both entries end in the same checks. Each refusal is one of the constant 400 answers below, and
 * the first failed check decides which.
 */
#include "lcd_face/face_photo.hpp"

#include <array>
#include <limits>

#include "core/encoding.hpp"
#include "core/pictures/data_url.hpp"
#include "core/pictures/picture_kind.hpp"
#include "core/pictures/picture_size.hpp"
#include "core/sha256.hpp"

namespace tessaro::lcd_face {

namespace {

constexpr ApiError kBadPhoto{400, "人脸照片须为 2 MB 以内的有效 JPG / PNG / WebP 图片"};
constexpr ApiError kBadFormat{400, "仅支持 JPG、PNG 或 WebP 格式图片"};
constexpr ApiError kBadHeader{400, "无法解析图片尺寸，请检查图片是否损坏"};
constexpr ApiError kTooSmall{400, "图片分辨率过低（至少 64×64 像素）"};
constexpr ApiError kTooLarge{400, "图片分辨率过大（最大支持 4096×4096 像素）"};
constexpr ApiError kNoPhoto{400, "请先选择人脸照片"};
constexpr ApiError kNotDataUrl{400, "图片数据格式无效（需 Base64 Data URL）"};
constexpr ApiError kBadBase64{400, "图片 Base64 解码失败"};

constexpr std::int32_t kMinSide = 64;
constexpr std::int32_t kMaxSide = 4096;

constexpr std::array<std::string_view, 8> kFaceStatuses = {
    "unverified", "ready", "no_face", "multi_face", "too_small", "bad_pose", "low_quality", "consent_revoked"};

std::int32_t side_of(std::uint32_t v) {
    // A side beyond the int32 range becomes 0 instead of a negative number, so 4294967295 is
    // refused as too small.
    return v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ? 0 : static_cast<std::int32_t>(v);
}

ApiError photo_text_refusal(PhotoTextRefusal refusal) {
    switch (refusal) {
        case PhotoTextRefusal::Empty: return kNoPhoto;
        case PhotoTextRefusal::NotBase64DataUrl: return kNotDataUrl;
        case PhotoTextRefusal::NotBase64: break;
    }
    return kBadBase64;
}

}  // namespace

std::string photo_sha256_hex(std::string_view bytes) { return sha256_hex(bytes); }

std::optional<std::string> stored_photo_bytes(std::string_view stored) {
    std::string_view payload = stored;
    if (stored.starts_with("data:")) {
        // 8 is the length of ";base64,", so "data:image/png;base64,QUJD" leaves "QUJD". Without
        // that marker the whole text goes to the decoder.
        if (auto at = stored.find(";base64,"); at != std::string_view::npos) payload = stored.substr(at + 8);
    }
    return encoding::base64_decode(payload);
}

bool is_known_face_status(std::string_view word) {
    for (auto s : kFaceStatuses)
        if (s == word) return true;
    return false;
}

bool is_manual_face_source(std::string_view word) { return word == "manual" || word == "batch_import"; }

Result<ValidatedPhoto> validate_face_photo(std::string bytes) {
    // The size check comes first, so hashing and encoding run on at most kMaxFacePhotoBytes;
    // exactly 2097152 bytes still pass.
    if (bytes.empty() || bytes.size() > kMaxFacePhotoBytes) return std::unexpected(kBadPhoto);
    auto kind = picture_kind(bytes);
    if (!kind) return std::unexpected(kBadFormat);
    ValidatedPhoto photo;
    // WebP skips the measuring, so it keeps 0 for both sides and the pixel limits do not apply to
    // it.
    if (*kind != PictureKind::Webp) {
        auto size = read_image_size(bytes, SizeRule::Photo);
        if (!size) return std::unexpected(kBadHeader);
        photo.width = side_of(size->width);
        photo.height = side_of(size->height);
        // Both limits are inclusive: 64 by 4096 passes, 63 by 4096 is too small.
        if (photo.width < kMinSide || photo.height < kMinSide) return std::unexpected(kTooSmall);
        if (photo.width > kMaxSide || photo.height > kMaxSide) return std::unexpected(kTooLarge);
    }
    photo.mime = std::string(picture_mime(*kind));
    // The hash covers the raw bytes, not the data URL; store_face_profile compares it to recognise
    // the same photo again.
    photo.photo_sha256 = photo_sha256_hex(bytes);
    photo.data_url = "data:" + photo.mime + ";base64," + encoding::base64_encode(bytes);
    return photo;
}

Result<ValidatedPhoto> decode_photo_data_url(std::string_view text) {
    auto bytes = photo_text_bytes(text, PhotoTextRule::FacePhoto);
    if (!bytes) return std::unexpected(photo_text_refusal(bytes.error()));
    return validate_face_photo(std::move(*bytes));
}

}  // namespace tessaro::lcd_face
