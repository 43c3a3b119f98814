/*
 * Turns a stored image reference into a data URL. The reference is reduced to a list of candidate
 * keys, the cache is asked under the first of them, and only on a miss is the table read and the
 * content encoded. Two pieces of state are shared by the threads of the process: the flag that
 * says whether the table exists, and the cache of results. Database errors are passed on and leave
 * both unchanged, so the next call tries again.
 */
#include "assets/asset_store.hpp"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/pictures/picture_kind.hpp"
#include "core/text.hpp"

namespace tessaro::assets {

namespace {

// to_regclass gives NULL for an unknown name instead of an error, so this can be asked where even
// the schema is absent.
constexpr std::string_view kStoreExists = "SELECT to_regclass('q47_assets.files') IS NOT NULL";
// The earliest candidate in list order that holds a file of at most 8 MiB; larger files count as absent.
constexpr std::string_view kSelectContent =
    "SELECT encode(content, 'hex') FROM q47_assets.files\n"
    " WHERE path=ANY($1::text[]) AND size_bytes<=8388608\n"
    " ORDER BY array_position($1::text[],path) LIMIT 1";

// 0 not yet known, 1 absent, 2 present.
std::atomic<int> store_flag{0};

// Guards data_url_cache. It is not held during a database read, so two threads may load the same
// key at once; the later one then overwrites the entry.
std::shared_mutex cache_mutex;
// Keyed by the first candidate path. An entry without a value is a remembered miss, which differs
// from having no entry.
std::unordered_map<std::string, std::optional<std::string>> data_url_cache;

// With 128 entries, the next write empties the map and leaves one entry, even when its key was
// already there.
void remember(const std::string& key, const std::optional<std::string>& value) {
    std::unique_lock lock(cache_mutex);
    // Emptied whole when full: keeps the cache small without bookkeeping per entry.
    if (data_url_cache.size() >= kAssetCacheLimit) data_url_cache.clear();
    data_url_cache[key] = value;
}

}  // namespace

Result<bool> asset_store_exists(const db::DbPool& pool) {
    int known = store_flag.load();
    if (known != 0) return known == 2;
    TRY(bool exists, pool.query_one<bool>(kStoreExists));
    int expected = 0;
    // Only the first answer is stored. Returning the flag, not this thread's own answer, makes
    // threads that asked at the same time agree.
    store_flag.compare_exchange_strong(expected, exists ? 2 : 1);
    return store_flag.load() == 2;
}

std::optional<std::vector<std::string>> normalize_asset_path(std::string_view reference) {
    std::string text(text::trim(reference));
    for (char& c : text)
        if (c == '\\') c = '/';

    std::string_view rest = text;
    if (auto sep = rest.find("://"); sep != std::string_view::npos) {
        std::string_view scheme = rest.substr(0, sep);
        if (scheme != "http" && scheme != "https") return std::nullopt;
        // The host is dropped without being compared. An address with no path after the host names
        // no file.
        auto slash = rest.find('/', sep + 3);
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
    // The query is cut before decoding, so that an escaped "?" or "#" stays part of the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (rest.starts_with('/')) rest.remove_prefix(1);

    bool utf8 = true;
    std::string path = http::decode_path_component(rest, &utf8);
    if (!utf8) return std::nullopt;

    auto segments = text::split(path, '/');
    if (segments.front().find(':') != std::string_view::npos) return std::nullopt;
    for (std::string_view s : segments)
        if (s.empty() || s == "." || s == "..") return std::nullopt;
    if (text::has_control_character(path) || text::char_count(path) < 8) return std::nullopt;

    constexpr std::string_view kArchive = "archive/uploads/";
    constexpr std::string_view kUploads = "uploads/";
    if (path.starts_with(kArchive)) {
        std::string after = path.substr(kArchive.size());
        if (!after.starts_with("weblogo/") && !after.starts_with("preview/") && !after.starts_with("mediaFile/"))
            return std::nullopt;
        return std::vector<std::string>{"react-archive-uploads/" + after, "public-archive-uploads/" + after};
    }
    if (path.starts_with(kUploads)) {
        std::string after = path.substr(kUploads.size());
        // Only files directly in the folder count: "uploads/2020/a.png" gives none.
        if (after.find('/') != std::string::npos) return std::nullopt;
        return std::vector<std::string>{"react-uploads/" + after, "public-uploads/" + after, "uploads/" + after};
    }
    return std::nullopt;
}

Result<std::optional<std::string>> load_asset_file(const db::DbPool& pool, const std::optional<std::string>& reference) {
    if (!reference) return std::optional<std::string>();
    std::string_view trimmed = text::trim(*reference);
    if (trimmed.empty()) return std::optional<std::string>();
    for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"})
        if (trimmed.starts_with(prefix)) return std::optional<std::string>(std::string(trimmed));

    auto candidates = normalize_asset_path(trimmed);
    if (!candidates) return std::optional<std::string>();
    // The first candidate can stand for the whole list, because the archive and the plain uploads
    // begin with different prefixes there.
    const std::string& key = candidates->front();
    {
        std::shared_lock lock(cache_mutex);
        if (auto it = data_url_cache.find(key); it != data_url_cache.end()) return it->second;
    }

    std::optional<std::string> result;
    TRY(bool exists, asset_store_exists(pool));
    if (exists) {
        TRY(auto hex, pool.query_opt<std::string>(kSelectContent, *candidates));
        if (hex) {
            // Content that is not valid hex or not a known picture kind ends as no image, and is
            // remembered as a miss.
            auto bytes = encoding::hex_decode(*hex).value_or(std::string());
            if (auto kind = picture_kind(bytes))
                result = "data:" + std::string(picture_mime(*kind)) + ";base64," + encoding::base64_encode(bytes);
        }
    }
    remember(key, result);
    return result;
}

std::size_t asset_cache_size() {
    std::shared_lock lock(cache_mutex);
    return data_url_cache.size();
}

}  // namespace tessaro::assets
