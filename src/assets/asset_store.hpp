#pragma once
// The optional asset store of earlier installations, table q47_assets.files: stored files keyed by a
// relative path. This system never creates or writes it; where it exists, stored images are read from
// it and handed out as data URLs. Whether the table exists is asked once per process (a later-created
// table is seen after a restart), and looked-up references are cached, misses included.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::assets {

inline constexpr std::size_t kAssetCacheLimit = 128;

// Whether q47_assets.files exists; the first answer holds for the life of the process.
Result<bool> asset_store_exists(const db::DbPool& pool);

// The keys under which a stored reference (a relative path, or a full http or https address of one)
// may be stored, in the order to try; none for a reference that cannot name a stored file.
std::optional<std::vector<std::string>> normalize_asset_path(std::string_view reference);

// The stored image behind a reference as a data URL (PNG, JPEG or WebP of at most 8 MiB); a data URL
// given as the reference is returned unchanged; none when there is no such image.
Result<std::optional<std::string>> load_asset_file(const db::DbPool& pool, const std::optional<std::string>& reference);

// Tests only: the number of cached references.
std::size_t asset_cache_size();

}  // namespace tessaro::assets
