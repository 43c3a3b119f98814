/*
 * Opens a zip archive held in memory, refuses it when its entry count or summed declared sizes
 * pass the limits, and then hands out single parts. Both public readers go through read_part,
 * which looks the name up and passes on the size limit for that kind of part.
 */
#include "core/xlsx/package.hpp"

#include <limits>

#include "core/text.hpp"

namespace tessaro::xlsx {

std::expected<Package, std::string_view> Package::open(std::string_view bytes) {
    auto zip = zip::ZipReader::open(bytes, kMaxPackageEntries);
    if (!zip)
        return std::unexpected(zip.error() == zip::OpenError::TooManyEntries ? kTooManyEntries : kUnreadablePackage);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        auto size = zip->declared_size(i);
        if (!size) continue;  // an entry that cannot be opened is never read either
        // Saturates instead of wrapping: sizes of 100 and 2^64 - 1 would otherwise sum to 99 and
        // slip under the limit.
        total = *size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + *size;
        if (total > kMaxPackageDeclaredBytes) return std::unexpected(kPackageTooLarge);
    }
    return Package(std::move(*zip));
}

std::optional<std::string> Package::read_part(std::string_view part, std::uint64_t limit) const {
    auto index = zip_.find(part);
    if (!index) return std::nullopt;
    return zip_.read(*index, limit);
}

std::optional<std::string> Package::read_text(std::string_view part) const {
    auto text = read_part(part, kMaxXmlPartBytes);
    // The local variable does not hide the namespace text, because a name before :: is looked up
    // only among namespaces and types.
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> Package::read_bytes(std::string_view part) const { return read_part(part, kMaxPicturePartBytes); }

}  // namespace tessaro::xlsx
