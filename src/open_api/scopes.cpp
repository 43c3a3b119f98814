/*
 * Turns the scope words that clients send into one canonical vocabulary and tests keys against it.
 * Validation, storage form and the later scope test all go through the same word table, so an
 * alias means the same everywhere. The platform check is separate and uses the platform catalogue.
 */
#include "open_api/scopes.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "platform_sync/platform_catalog.hpp"

namespace tessaro::open_api {

namespace {

// `word` must be lower case, because the input is lowered before the comparison.
struct ScopeWord {
    std::string_view word;
    std::string_view scope;
};

// The canonical words and the aliases that older clients send.
constexpr std::array<ScopeWord, 21> kScopeWords = {{
    {"org:read", "org:read"},
    {"users:read", "org:read"},
    {"directory:read", "org:read"},
    {"org:write", "org:write"},
    {"directory:write", "org:write"},
    {"faces:read", "faces:read"},
    {"face:read", "faces:read"},
    {"faces:write", "faces:write"},
    {"face:write", "faces:write"},
    {"attendance:read", "attendance:read"},
    {"attendance:write", "attendance:write"},
    {"attendance:approve", "attendance:approve"},
    {"presence:read", "presence:read"},
    {"away:read", "presence:read"},
    {"presence:write", "presence:write"},
    {"away:write", "presence:write"},
    {"devices:read", "devices:read"},
    {"devices:write", "devices:write"},
    {"reports:read", "reports:read"},
    {"settings:write", "settings:write"},
    {"sync:write", "sync:write"},
}};

}  // namespace

// The returned view points into the static table, not into the local lowered copy, so it outlives
// the call.
std::optional<std::string_view> normalize_api_key_scope(std::string_view word) {
    std::string lowered = text::to_lower_ascii(text::trim(word));
    for (const auto& w : kScopeWords)
        if (w.word == lowered) return w.scope;
    return std::nullopt;
}

// One unknown word refuses the whole list. {"Users:Read", "org:read"} gives just {"org:read"},
// since both map to the same scope.
std::expected<std::vector<std::string>, std::string_view> validate_api_key_scopes(const std::vector<std::string>& words) {
    std::vector<std::string> scopes;
    for (const auto& word : words) {
        auto scope = normalize_api_key_scope(word);
        if (!scope) return std::unexpected(kUnknownScopeMessage);
        if (std::find(scopes.begin(), scopes.end(), *scope) == scopes.end()) scopes.emplace_back(*scope);
    }
    if (scopes.empty()) return std::unexpected(kNoScopeMessage);
    std::sort(scopes.begin(), scopes.end());
    return scopes;
}

// Both sides are normalised, so a stored "directory:read" grants "users:read". Stored words
// outside the vocabulary are passed over. No scope implies another: org:write alone does not grant
// org:read.
bool api_key_has_scope(const std::vector<std::string>& stored, std::string_view required) {
    auto wanted = normalize_api_key_scope(required);
    if (!wanted) return false;
    return std::any_of(stored.begin(), stored.end(), [&](const std::string& word) {
        auto scope = normalize_api_key_scope(word);
        return scope && *scope == *wanted;
    });
}

Result<std::string> parse_api_key_platform(std::string_view text) {
    std::string_view word = text::trim(text);
    // The case is kept, so "Custom" is not taken for the fixed word "custom".
    if (word == "custom" || platform_sync::find_platform_catalog_entry(word)) return std::string(word);
    return std::unexpected(kUnknownPlatform);
}

}  // namespace tessaro::open_api
