#pragma once
// The built-in catalogue of the outside platforms an organisation can connect: one fixed entry per
// platform id, with its display texts, category, default installation and capabilities. It has no
// storage and no configuration. The platform ids that the database also accepts but that have no
// entry here ("exchange", "teams", "zoom", "tencent_ruvodev", "caldav") are not offered.

#include <array>
#include <span>
#include <string_view>

namespace tessaro::platform_sync {

struct PlatformCatalogEntry {
    std::string_view platform;  // the id, lower-case ASCII: the key of the catalogue
    std::string_view label;
    std::string_view short_label;
    std::string_view subtitle;
    std::string_view category;  // "suite", "messaging" or "standard"
    std::span<const std::string_view> tags;  // in display order
    std::string_view notes;
    bool default_installed = false;
    // Capabilities the console offers for the platform.
    bool directory = false;
    bool rooms = false;
    bool bookings = false;
    bool outbound_calendar = false;
    bool outbound_room_booking = false;
    bool outbound_rooms = false;
    bool video_ruvodev = false;
    bool notifications = false;
    bool webhook_in = false;
    bool approval = false;
    bool caldav_feed = false;
    bool open_webhooks = false;
};

// Every entry, in the order of the console's platform list.
std::span<const PlatformCatalogEntry> platform_catalog();

// The entry whose id equals the text byte for byte (no trimming, no case folding), or nullptr.
const PlatformCatalogEntry* find_platform_catalog_entry(std::string_view platform);

}  // namespace tessaro::platform_sync
