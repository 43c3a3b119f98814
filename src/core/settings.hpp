#pragma once
// The process's settings from the environment, read once at start-up and handed to the handlers
// (through their route group) and to start-up itself. Settings whose rule is to be read at each use
// stay with their readers, which consult the environment every time: the session cookie's Secure
// switch, the deployment settings, the single organisation of error-log rows, the public origin,
// the version override, the default log retention policy and the keys of stored secrets; the
// retention loop reads its days once when it starts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"

namespace tessaro {

inline constexpr std::string_view kDefaultListenAddr = "127.0.0.1:3281";

// The language-model keys of the environment, each as set (valid Unicode, even blank) or absent.
struct LanguageModelKeys {
    std::optional<std::string> deepseek_api_key;  // DEEPSEEK_API_KEY
    std::optional<std::string> llm_api_key;       // LLM_API_KEY
    std::optional<std::string> openai_api_key;    // OPENAI_API_KEY
};

// The outside services' settings of the environment that an organisation's speech-engine and
// language-model settings fall back to, each as set (valid Unicode, even blank) or absent.
struct OutsideServiceSettings {
    std::optional<std::string> llm_base_url;      // LLM_BASE_URL
    std::optional<std::string> speech_endpoint;   // KELTRA_ENDPOINT
    std::optional<std::string> speech_api_key;    // KELTRA_API_KEY
    std::optional<std::string> speech_use_proxy;  // KELTRA_USE_PROXY
};

struct Settings {
    std::string database_url;                          // DATABASE_URL, unchanged
    db::PoolSettings pool;                             // RUVODEV_DB_MAX/MIN_CONNECTIONS, ..._ACQUIRE_TIMEOUT_SECS
    std::string listen_addr{kDefaultListenAddr};       // LISTEN_ADDR, unchanged
    std::optional<std::string> web_dir;                // RUVODEV_WEB_DIR, raw
    std::optional<std::string> stop_file;              // RUVODEV_SERVICE_STOP_FILE, raw
    LanguageModelKeys language_model_keys;
    OutsideServiceSettings outside_services;
};

// Fails only without a usable DATABASE_URL: "NotPresent" when it is missing, "NotUnicode" when it is
// not valid UTF-8. Every other setting falls back to its default.
std::expected<Settings, std::string> read_settings();

}  // namespace tessaro
