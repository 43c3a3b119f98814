/*
 * Decodes a picture given as text and keeps it only when its bytes begin like a known picture
 * kind.
 */
#include "core/image_data_url.hpp"

#include "core/encoding.hpp"
#include "core/text.hpp"

namespace tessaro {

std::optional<DataUrlImage> image_data_url(std::string_view text) {
    static constexpr std::string_view kMarker = ";base64,";
    std::string_view t = text::trim(text);
    if (t.empty()) return std::nullopt;
    std::string_view payload;
    if (auto at = t.find(kMarker); at != std::string_view::npos) payload = t.substr(at + kMarker.size());
    else if (t.starts_with("data:")) return std::nullopt;
    else payload = t;
    // Trimmed again, since blanks may follow the marker. The kind must be read before the bytes
    // are moved out.
    auto bytes = encoding::base64_decode(text::trim(payload));
    if (!bytes) return std::nullopt;
    auto kind = picture_kind(*bytes);
    if (!kind) return std::nullopt;
    return DataUrlImage{*kind, std::move(*bytes)};
}

}  // namespace tessaro
