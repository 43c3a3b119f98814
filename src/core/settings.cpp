/*
 * Collects the environment's settings into one value; only DATABASE_URL can make it fail, and the
 * other settings are stored without being checked here.
 */
#include "core/settings.hpp"

#include "core/env.hpp"

namespace tessaro {

std::expected<Settings, std::string> read_settings() {
    Settings s;
    auto url = env::read_text("DATABASE_URL");
    // Start-up prints these bare words after its prefix, as in "Error: NotPresent".
    if (url.state == env::TextState::Missing) return std::unexpected("NotPresent");
    if (url.state == env::TextState::NotUnicode) return std::unexpected("NotUnicode");
    s.database_url = std::move(url.value);
    s.pool = db::db_pool_settings();
    // Assigned only when the variable yields text, so kDefaultListenAddr otherwise stays in place.
    if (auto addr = env::text("LISTEN_ADDR")) s.listen_addr = std::move(*addr);
    s.web_dir = env::raw("RUVODEV_WEB_DIR");
    s.stop_file = env::raw("RUVODEV_SERVICE_STOP_FILE");
    s.language_model_keys.deepseek_api_key = env::text("DEEPSEEK_API_KEY");
    s.language_model_keys.llm_api_key = env::text("LLM_API_KEY");
    s.language_model_keys.openai_api_key = env::text("OPENAI_API_KEY");
    s.outside_services.llm_base_url = env::text("LLM_BASE_URL");
    s.outside_services.speech_endpoint = env::text("KELTRA_ENDPOINT");
    s.outside_services.speech_api_key = env::text("KELTRA_API_KEY");
    s.outside_services.speech_use_proxy = env::text("KELTRA_USE_PROXY");
    return s;
}

}  // namespace tessaro
