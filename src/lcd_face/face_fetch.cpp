/*
 * Downloads members' photos and stores them as face profiles, one user at a time or in batches. A
 * single fetch checks the address, asks the database whether the profile already settles the
 * matter, downloads, validates, and only then opens a transaction to store the photo. A batch
 * first reduces its list to one usable item per user, then lets a few threads share it through an
 * atomic counter. The background variant runs a batch in a detached thread that owns its data.
 */
#include "lcd_face/face_fetch.hpp"

#include <atomic>
#include <memory>
#include <thread>
#include <unordered_set>

#include <boost/url/parse.hpp>

#include "core/env.hpp"
#include "core/outbound/client.hpp"
#include "core/text.hpp"
#include "lcd_face/face_photo.hpp"
#include "lcd_face/face_store.hpp"

namespace tessaro::lcd_face {

namespace {

// Serves as both the connect limit and the total limit, so a slow connection uses up the time for
// the body too.
constexpr auto kFetchTimeout = std::chrono::seconds(8);
constexpr std::uint32_t kFetchRedirects = 3;

constexpr std::string_view kReadFetchState = R"sql(
SELECT source, source_url_hash, deleted_at IS NOT NULL
  FROM ruvodev_native.user_face_profiles
 WHERE org_num = $1 AND user_id = $2)sql";

bool plain_http_allowed_everywhere() {
    // Compared as written: a value with blanks around it does not count.
    auto value = env::raw("RUVODEV_PLATFORM_ALLOW_HTTP");
    return value && (text::to_lower_ascii(*value) == "true" || *value == "1");
}

// Whether a live profile already settles the fetch: an operator's photo, or the photo of this address.
bool profile_settles_fetch(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                           const std::string& address_digest) {
    // After a database error the fetch goes ahead, at worst repeating a download.
    auto row = pool.query_opt<std::string, std::string, bool>(kReadFetchState, org_num, user_id);
    if (!row || !*row) return false;  // a database error counts as no profile
    auto& [source, url_hash, deleted] = **row;
    // A deleted profile settles nothing, whatever its source or digest, so the photo can be
    // fetched again.
    if (deleted) return false;
    return is_manual_face_source(source) || url_hash == address_digest;
}

}  // namespace

bool face_fetch_address_allowed(std::string_view address) {
    auto url = boost::urls::parse_absolute_uri(address);
    if (!url) return false;
    std::string scheme = text::to_lower_ascii(url->scheme());
    // Tested before the scheme, so an https address without a host is refused as well.
    if (!url->has_authority() || url->encoded_host().empty()) return false;
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    // The host is compared in its written form, where an IPv6 address keeps its brackets; hence
    // "[::1]".
    std::string host = text::to_lower_ascii(url->encoded_host());
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || plain_http_allowed_everywhere();
}

bool fetch_face_photo_url(outbound::Client& client, const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                          std::string_view url, std::string_view source) {
    // Trimmed before the digest is taken, so blanks around the same address do not make it look
    // new.
    std::string address = text::trimmed(url);
    if (address.empty() || !face_fetch_address_allowed(address)) return false;
    std::string digest = photo_sha256_hex(address);
    // Asked before the request, so a settled profile costs one query and no download.
    if (profile_settles_fetch(pool, org_num, user_id, digest)) return false;

    outbound::Request request;
    request.url = address;
    request.total_timeout = kFetchTimeout;
    request.connect_timeout = kFetchTimeout;
    request.max_redirects = kFetchRedirects;
    request.max_body_bytes = kMaxFacePhotoBytes;  // a longer declaration refuses the body unread
    request.read_body_of_failures = false;
    auto answer = client.send(request);
    if (!answer || !answer->is_success()) return false;

    auto photo = validate_face_photo(std::move(answer->body));
    if (!photo) return false;
    // Opened only after the download, so no transaction stays open during an exchange that may
    // last 8 seconds.
    auto tx = pool.begin();
    if (!tx) return false;
    auto stored = store_face_profile(*tx, org_num, user_id, source, digest, *photo, "unverified", std::nullopt, "");
    if (!stored) return false;  // the transaction rolls back as it goes
    if (!tx->commit()) return false;
    // False here means that the store step succeeded without taking a new photo.
    return *stored;
}

bool fetch_face_photo_url(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id, std::string_view url,
                          std::string_view source) {
    return fetch_face_photo_url(outbound::shared_client(), pool, org_num, user_id, url, source);
}

std::vector<FaceFetchItem> face_fetch_work(std::vector<FaceFetchItem> items) {
    std::vector<FaceFetchItem> kept;
    std::unordered_set<std::int32_t> users;
    for (auto& item : items) {
        if (item.user_id <= 0 || text::trim(item.url).empty()) continue;
        // Users are marked only after the checks above, so a blank item does not use up the place:
        // for user 5 with a blank address and then a real one, the real one is kept.
        if (!users.insert(item.user_id).second) continue;  // the first item of a user wins
        kept.push_back(std::move(item));
    }
    return kept;
}

void fetch_face_photos_batch(const db::DbPool& pool, std::int32_t org_num, std::vector<FaceFetchItem> items,
                             std::string_view source) {
    auto work = face_fetch_work(std::move(items));
    if (work.empty()) return;
    // Each worker takes the next item as soon as its last one finished.
    std::atomic<std::size_t> next{0};
    // next++ hands each index to exactly one thread, and the items are only read, so no lock is
    // needed. A failed fetch does not stop the worker.
    auto worker = [&] {
        for (std::size_t i = next++; i < work.size(); i = next++)
            fetch_face_photo_url(pool, org_num, work[i].user_id, work[i].url, source);
    };
    std::vector<std::thread> workers;
    // Two items start two threads, not four.
    for (std::size_t n = 0; n < std::min(kParallelFaceFetches, work.size()); ++n) workers.emplace_back(worker);
    // The workers refer to work, next and the caller's arguments, so all must end before this
    // function returns.
    for (auto& t : workers) t.join();
}

void spawn_platform_face_fetch(const db::DbPool& pool, std::int32_t org_num, std::vector<FaceFetchItem> items) {
    if (items.empty()) return;
    // The thread outlives the call, so it takes its own copy of the pool and owns the items;
    // "mutable" allows them to be moved on into the batch.
    std::thread([pool, org_num, items = std::move(items)]() mutable {
        fetch_face_photos_batch(pool, org_num, std::move(items), "platform_sync");
    }).detach();
}

}  // namespace tessaro::lcd_face
