#pragma once
// What an API key may do: the fourteen scopes with their seven aliases, the scope test, and the
// platform words a key may carry. The key text begins with kApiKeyPrefix; only its digest, its first
// 16 characters and a sealed copy are stored. All functions are pure.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace tessaro::open_api {

// The fixed beginning of every key text: eight lower-case characters, then 48 hexadecimal digits.
inline constexpr std::string_view kApiKeyPrefix = "vorn_ak_";
inline constexpr std::size_t kApiKeyLength = 56;
inline constexpr std::size_t kKeyPrefixLength = 16;  // the stored, visible part

// The canonical scopes in the order the console's scope picker shows them.
inline constexpr std::array<std::string_view, 14> kAvailableScopes = {
    "attendance:read", "attendance:write", "attendance:approve", "presence:read", "presence:write",
    "faces:read",      "faces:write",      "devices:read",       "devices:write", "org:read",
    "org:write",       "reports:read",     "settings:write",     "sync:write"};

// The canonical scope of a word (trimmed, ASCII letters in any case, aliases mapped), or none.
std::optional<std::string_view> normalize_api_key_scope(std::string_view word);

// The requested words as stored: canonical, without repeats, sorted by byte order. A word outside
// the vocabulary or an empty list gives the refusal message.
std::expected<std::vector<std::string>, std::string_view> validate_api_key_scopes(const std::vector<std::string>& words);

// Whether one of the stored words grants the required scope (stored aliases count as their scope).
bool api_key_has_scope(const std::vector<std::string>& stored, std::string_view required);

// The trimmed platform word when it is "custom" or a catalogue platform; else 400 "不支持的接入平台类型".
Result<std::string> parse_api_key_platform(std::string_view text);

inline constexpr std::string_view kUnknownScopeMessage =
    "包含不支持的 API Key 权限范围（支持 org/faces/attendance/presence/devices 读写、attendance:approve、reports:read、"
    "settings:write、sync:write）";
inline constexpr std::string_view kNoScopeMessage = "请至少勾选 1 项 API Key 权限范围";
inline constexpr ApiError kUnknownPlatform{400, "不支持的接入平台类型"};

}  // namespace tessaro::open_api
