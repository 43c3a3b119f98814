/*
 * Builds the JSON object that both reading and saving the module settings answer with. The builder
 * copies the flat switches and numbers from a normalised record, and two helpers set the stored
 * speech and language-model values beside those in force once the environment is considered. The
 * read route checks the caller's permission first and loads the record by the organisation number
 * which that check returns.
 */
#include "org_modules/modules_payload.hpp"

#include "core/auth/permissions.hpp"
#include "core/stored_secret.hpp"
#include "core/text.hpp"
#include "org_modules/effective_values.hpp"

namespace tessaro::org_modules {

namespace {

// A variable set to spaces alone counts as not configured, the same as one that is unset.
bool set_and_not_blank(const std::optional<std::string>& value) { return value && !text::trim(*value).empty(); }

Json asr_payload(const AsrConfig& asr, const OutsideServiceSettings& env) {
    // Opened only to learn whether the stored key can still be read; the opened text does not
    // enter the answer.
    OpenedSecret opened = open_stored_secret(asr.api_key);
    return Json{
        {"provider", asr.provider},
        {"endpoint", asr.endpoint},
        {"effective_endpoint", speech_endpoint_from_env(asr.endpoint, env)},
        {"has_api_key", !text::trim(asr.api_key).empty() || set_and_not_blank(env.speech_api_key)},
        {"api_key_hint", mask_secret(speech_api_key_from_env(asr.api_key, env))},
        {"api_key_mismatch", opened.kind == OpenedSecret::Kind::Unreadable},
        {"env_endpoint_configured", set_and_not_blank(env.speech_endpoint)},
        {"env_api_key_configured", set_and_not_blank(env.speech_api_key)},
        {"source_lang", asr.source_lang},
        {"target_langs", asr.target_langs},
        {"diarization", asr.diarization},
    };
}

Json llm_payload(const LlmConfig& llm, const Settings& settings) {
    OpenedSecret opened = open_stored_secret(llm.api_key);
    // An environment key alone makes both has_api_key and env_api_key_configured true. A non-blank
    // stored key that is Unreadable still gives has_api_key true, now together with
    // api_key_mismatch.
    bool env_key = llm_env_key_configured(settings.language_model_keys);
    return Json{
        {"provider", llm.provider},
        {"base_url", llm.base_url},
        {"effective_base_url", effective_llm_base_url(llm, settings.outside_services)},
        {"model", llm.model},
        {"effective_model", effective_llm_model(llm.model)},
        {"has_api_key", !text::trim(llm.api_key).empty() || env_key},
        {"api_key_hint", mask_secret(effective_llm_api_key(llm.api_key, settings.language_model_keys))},
        {"api_key_mismatch", opened.kind == OpenedSecret::Kind::Unreadable},
        {"env_api_key_configured", env_key},
        {"max_tool_steps", llm.max_tool_steps},
    };
}

}  // namespace

Json build_org_modules_payload(const OrgModuleConfig& stored, const Settings& settings) {
    // Normalising changes its argument in place, so it works on a copy and the caller's record
    // stays as it was.
    OrgModuleConfig c = stored;
    normalize_modules(c);
    // The "compiled" object is constant: it reports signage and ink as false whatever
    // signage_enabled and ink_enabled hold.
    return Json{
        {"edition", c.edition},
        {"advanced_booking", c.advanced_booking},
        {"ruvodev_minutes_enabled", c.ruvodev_minutes_enabled},
        {"executive_meetings", c.executive_meetings},
        {"live_transcription", c.live_transcription},
        {"signage_enabled", c.signage_enabled},
        {"ink_enabled", c.ink_enabled},
        {"ai_assistant_enabled", c.ai_assistant_enabled},
        {"integrations_enabled", c.integrations_enabled},
        {"open_api_enabled", c.open_api_enabled},
        {"default_booking_tab", c.default_booking_tab},
        {"minutes_overdue_days", c.minutes_overdue_days},
        {"monthly_digest_day", c.monthly_digest_day},
        {"ruvodev_categories", c.ruvodev_categories},
        {"compiled", Json{{"signage", false}, {"ink", false}}},
        {"asr_config", asr_payload(c.asr, settings.outside_services)},
        {"llm_config", llm_payload(c.llm, settings)},
    };
}

Result<http::Response> get_org_modules(http::Request& req, const db::DbPool& pool, const Settings& settings) {
    TRY(auto who, auth::require_settings_permission(req, pool));
    TRY(auto config, load_org_module_config(pool, who.org_num));
    return json_response(build_org_modules_payload(config, settings));
}

}  // namespace tessaro::org_modules
