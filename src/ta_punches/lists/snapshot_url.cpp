/*
 * Chooses the photo link to show by testing the trimmed text in a fixed order.
 */
#include "ta_punches/lists/snapshot_url.hpp"

#include "core/text.hpp"
#include "open_api/legacy_media.hpp"

namespace tessaro::ta {

std::string normalize_snapshot_url(std::int64_t punch_id, std::string_view stored) {
    std::string_view trimmed = text::trim(stored);
    if (trimmed.empty()) return {};
    // Tested before the slash rule, so a legacy link written as a path also goes through the
    // snapshot route.
    if (open_api::parse_legacy_file_url(trimmed)) return "/api/ta/punches/" + std::to_string(punch_id) + "/snapshot";
    return trimmed.starts_with("/") ? std::string(trimmed) : std::string();
}

}  // namespace tessaro::ta
