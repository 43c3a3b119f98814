/*
 * Decodes pictures held as text and checks them against their own bytes. Photo text is trimmed,
 * cut after its Base64 marker where the rule asks for it, and decoded; the stored-photo reader
 * builds on that and then takes the kind from the bytes. The settings check goes its own stricter
 * way, from header and length through decoding to kind, byte count and pixel size.
 */
#include "core/pictures/data_url.hpp"

#include "core/encoding.hpp"
#include "core/text.hpp"

namespace tessaro {

namespace {

constexpr std::string_view kBase64Marker = ";base64,";
constexpr std::string_view kDataPrefix = "data:";

}  // namespace

std::expected<std::string, PhotoTextRefusal> photo_text_bytes(std::string_view text, PhotoTextRule rule) {
    std::string_view t = text::trim(text);
    if (t.empty()) return std::unexpected(PhotoTextRefusal::Empty);
    std::string_view payload = t;
    bool data_url = t.starts_with(kDataPrefix);
    // The stored-photo rule takes a marker wherever it stands, the face photo rule only in a data URL.
    if (rule == PhotoTextRule::StoredPhoto || data_url) {
        auto at = t.find(kBase64Marker);
        if (at != std::string_view::npos) payload = t.substr(at + kBase64Marker.size());
        else if (data_url) return std::unexpected(PhotoTextRefusal::NotBase64DataUrl);
    }
    auto bytes = encoding::base64_decode(text::trim(payload));
    if (!bytes) return std::unexpected(PhotoTextRefusal::NotBase64);
    return std::move(*bytes);
}

std::optional<DataUrlImage> image_data_url(std::string_view text) {
    auto bytes = photo_text_bytes(text, PhotoTextRule::StoredPhoto);
    if (!bytes) return std::nullopt;
    // Text that decodes well but holds no known picture ends as none too, and the refusal reason
    // of the decoding step is not passed on.
    auto kind = picture_kind(*bytes);
    if (!kind) return std::nullopt;
    return DataUrlImage{*kind, std::move(*bytes)};
}

std::optional<ImageSize> check_image_data_url(std::string_view text, std::size_t max_bytes) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view head = text.substr(0, comma), payload = text.substr(comma + 1);
    // The length is judged before anything is decoded.
    if (payload.size() > (max_bytes + 2) / 3 * 4) return std::nullopt;
    auto bytes = encoding::base64_decode(payload);
    if (!bytes) return std::nullopt;
    std::optional<PictureKind> named;
    if (head == "data:image/png;base64") named = PictureKind::Png;
    else if (head == "data:image/jpeg;base64" || head == "data:image/jpg;base64") named = PictureKind::Jpeg;
    // Both sides are optionals, so without the test of `named` an unknown header over unknown
    // bytes would compare equal and pass.
    if (!named || picture_kind(*bytes) != named) return std::nullopt;
    // The earlier length limit rounds up to whole Base64 groups: for a maximum of 10 bytes it lets
    // 16 characters through, which can decode to 12 bytes, so the exact count is tested here.
    if (bytes->size() > max_bytes) return std::nullopt;
    auto size = read_image_size(*bytes, SizeRule::SettingsImage);
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    return size;
}

}  // namespace tessaro
