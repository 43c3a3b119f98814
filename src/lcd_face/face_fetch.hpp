#pragma once
// Face photos fetched from the avatar addresses that outside platforms give their members, after a
// platform login (one user) or a directory sync (many). Each fetch is best effort and answers only
// whether a new photo was stored: https only (http just for loopback hosts, or when
// RUVODEV_PLATFORM_ALLOW_HTTP allows it), 8 seconds for the whole exchange, at most 3 redirects and
// 2 MiB of body. An operator's photo is never replaced, and an address already fetched for the user
// (its digest is kept with the photo) is not fetched again until the photo is deleted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"

namespace tessaro::outbound {
class Client;
}

namespace tessaro::lcd_face {

struct FaceFetchItem {
    std::int32_t user_id = 0;
    std::string url;
};

inline constexpr std::size_t kParallelFaceFetches = 4;

// Whether the address may be fetched: an absolute https address with a host, or http to localhost,
// 127.0.0.1 or [::1], or any http address when RUVODEV_PLATFORM_ALLOW_HTTP is "true" (any case) or "1".
bool face_fetch_address_allowed(std::string_view trimmed_url);

// Fetches one photo and stores it with `source` ("oauth_backfill" or "platform_sync") in a transaction
// of its own. True when a new photo was stored; false for every failure, which nobody is told of.
bool fetch_face_photo_url(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id, std::string_view url,
                          std::string_view source);
// The same through a given client (tests watch their own).
bool fetch_face_photo_url(outbound::Client& client, const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                          std::string_view url, std::string_view source);

// The items to fetch, in order: users above 0 with an address that is not blank, the first item of
// each user only.
std::vector<FaceFetchItem> face_fetch_work(std::vector<FaceFetchItem> items);

// Fetches the items with at most four downloads in flight, waiting for them all; results are dropped.
void fetch_face_photos_batch(const db::DbPool& pool, std::int32_t org_num, std::vector<FaceFetchItem> items,
                             std::string_view source);

// After a committed directory sync: fetches the members' photos (source "platform_sync") in a
// detached background task and returns at once. An empty list starts nothing.
void spawn_platform_face_fetch(const db::DbPool& pool, std::int32_t org_num, std::vector<FaceFetchItem> items);

}  // namespace tessaro::lcd_face
