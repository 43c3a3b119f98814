#pragma once
// The speech-engine and language-model values in force for an organisation: its stored settings where
// they are given, else the environment's (KELTRA_ENDPOINT, KELTRA_API_KEY, LLM_BASE_URL and the
// language-model keys), else the built-in defaults. Every text is trimmed; a stored key that is empty
// or cannot be opened counts as no stored key. The results are secrets in clear where they are keys:
// they are sent to the service and never shown.

#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "org_modules/module_config.hpp"

namespace tessaro::org_modules {

// The stored endpoint when not blank, else KELTRA_ENDPOINT, else empty.
std::string speech_endpoint_from_env(std::string_view stored_endpoint, const OutsideServiceSettings& env);
// The opened stored key when not blank, else KELTRA_API_KEY, else empty.
std::string speech_api_key_from_env(std::string_view stored_key, const OutsideServiceSettings& env);

// The stored model when not blank, else "deepseek-chat".
std::string effective_llm_model(std::string_view stored_model);
// The opened stored key when not blank; else the first of DEEPSEEK_API_KEY, LLM_API_KEY and
// OPENAI_API_KEY that is set, trimmed, even when that leaves it blank (the later ones are then not
// consulted); else empty.
std::string effective_llm_api_key(std::string_view stored_key, const LanguageModelKeys& keys);
// The stored base URL when not blank; else LLM_BASE_URL when set and not blank, unless the provider
// is "deepseek"; else the provider's public default.
std::string effective_llm_base_url(const LlmConfig& llm, const OutsideServiceSettings& env);
// Whether any of the three language-model keys is set to a text that is not blank.
bool llm_env_key_configured(const LanguageModelKeys& keys);

struct SpeechEndpoint {
    std::string base;            // the engine's base address
    std::string transcribe_url;  // its transcription address
};

// Trims the endpoint, drops every trailing "/" and splits off "/v1/transcribe", "/transcribe" or
// "/v1" at its end (compared case-sensitively) to find the base.
SpeechEndpoint normalize_speech_endpoint(std::string_view endpoint);

}  // namespace tessaro::org_modules
