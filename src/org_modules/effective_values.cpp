/*
 * Resolves each setting through a fixed chain in which a blank stored text counts as absent: the
 * stored value first, then the environment, then a default or an empty text. Stored keys pass
 * through opened_key before that test, so one that cannot be opened falls through like a missing
 * one. The functions keep no state and report no errors; an empty key or speech endpoint is how a
 * caller learns that nothing usable is configured.
 */
#include "org_modules/effective_values.hpp"

#include "core/stored_secret.hpp"
#include "core/text.hpp"

namespace tessaro::org_modules {

namespace {

// The opened stored secret, trimmed; empty for nothing stored and for a value no key opens.
std::string opened_key(std::string_view stored) {
    OpenedSecret opened = open_stored_secret(stored);
    return opened.is_text() ? text::trimmed(opened.text) : std::string();
}

std::string trimmed_or_empty(const std::optional<std::string>& value) {
    return value ? text::trimmed(*value) : std::string();
}

}  // namespace

std::string speech_endpoint_from_env(std::string_view stored_endpoint, const OutsideServiceSettings& env) {
    std::string stored = text::trimmed(stored_endpoint);
    if (!stored.empty()) return stored;
    return trimmed_or_empty(env.speech_endpoint);
}

std::string speech_api_key_from_env(std::string_view stored_key, const OutsideServiceSettings& env) {
    std::string stored = opened_key(stored_key);
    if (!stored.empty()) return stored;
    return trimmed_or_empty(env.speech_api_key);
}

std::string effective_llm_model(std::string_view stored_model) {
    std::string model = text::trimmed(stored_model);
    return model.empty() ? std::string(kDefaultLlmModel) : model;
}

std::string effective_llm_api_key(std::string_view stored_key, const LanguageModelKeys& keys) {
    std::string stored = opened_key(stored_key);
    if (!stored.empty()) return stored;
    // Pointers let the loop read the optionals in place, without copying keys; their order is the
    // precedence.
    for (const auto* key : {&keys.deepseek_api_key, &keys.llm_api_key, &keys.openai_api_key})
        if (*key) return text::trimmed(**key);
    return "";
}

std::string effective_llm_base_url(const LlmConfig& llm, const OutsideServiceSettings& env) {
    std::string stored = text::trimmed(llm.base_url);
    if (!stored.empty()) return stored;
    // Reached only for a blank stored URL: LlmConfig starts with the default URL, so a record that
    // omits the key has already returned above.
    if (llm.provider != "deepseek") {
        std::string from_env = trimmed_or_empty(env.llm_base_url);
        if (!from_env.empty()) return from_env;
    }
    return std::string(kDefaultLlmBaseUrl);
}

bool llm_env_key_configured(const LanguageModelKeys& keys) {
    for (const auto* key : {&keys.deepseek_api_key, &keys.llm_api_key, &keys.openai_api_key})
        if (*key && !text::trim(**key).empty()) return true;
    return false;
}

SpeechEndpoint normalize_speech_endpoint(std::string_view endpoint) {
    std::string_view t = text::trim(endpoint);
    while (t.ends_with('/')) t.remove_suffix(1);
    auto cut = [&](std::string_view ending) { return std::string(t.substr(0, t.size() - ending.size())); };
    // The longer ending must be tested first, since it also ends in "/transcribe":
    // "h/v1/transcribe" would otherwise give the base "h/v1" instead of "h".
    if (t.ends_with("/v1/transcribe")) return {cut("/v1/transcribe"), std::string(t)};
    if (t.ends_with("/transcribe")) return {cut("/transcribe"), std::string(t)};
    // For "h/v1/" the slash is already gone, so the base is "h" and the address "h/v1/transcribe".
    if (t.ends_with("/v1")) {
        std::string base = cut("/v1");
        return {base, base + "/v1/transcribe"};
    }
    return {std::string(t), std::string(t) + "/v1/transcribe"};
}

}  // namespace tessaro::org_modules
