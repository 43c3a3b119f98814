#pragma once
// Saving the module settings: PUT "/api/settings/modules" with a partial update, where every key left
// out keeps its stored value. Under the organisation's settings lock the stored record is read, the
// edition's preset and the given switches, numbers, categories and speech and language-model settings
// are checked in a fixed order and merged, new keys are sealed, the edition is derived again from the
// switches, and the whole record is written with one upsert and one audit row (settings.modules). The
// organisation's cache entry is dropped after the commit. The answer is the settings page's payload.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "org_modules/module_config.hpp"

namespace tessaro::org_modules {

struct AsrUpdate {
    std::optional<std::string> provider;
    std::optional<std::string> endpoint;
    std::optional<std::string> api_key;
    std::optional<bool> clear_api_key;
    std::optional<std::string> source_lang;
    std::optional<std::vector<std::string>> target_langs;
    std::optional<bool> diarization;
    TESSARO_FIELDS(AsrUpdate, provider, endpoint, api_key, clear_api_key, source_lang, target_langs, diarization)
};

struct LlmUpdate {
    std::optional<std::string> provider;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::string> api_key;
    std::optional<bool> clear_api_key;
    std::optional<std::uint8_t> max_tool_steps;
    TESSARO_FIELDS(LlmUpdate, provider, base_url, model, api_key, clear_api_key, max_tool_steps)
};

struct UpdateInput {
    std::optional<std::string> edition;
    std::optional<bool> advanced_booking;
    std::optional<bool> ruvodev_minutes_enabled;
    std::optional<bool> executive_meetings;
    std::optional<bool> live_transcription;
    std::optional<bool> signage_enabled;
    std::optional<bool> ink_enabled;
    std::optional<bool> ai_assistant_enabled;
    std::optional<std::string> default_booking_tab;
    std::optional<std::int32_t> minutes_overdue_days;
    std::optional<std::int32_t> monthly_digest_day;
    std::optional<std::vector<std::string>> ruvodev_categories;
    std::optional<AsrUpdate> asr_config;
    std::optional<LlmUpdate> llm_config;
    TESSARO_FIELDS(UpdateInput, edition, advanced_booking, ruvodev_minutes_enabled, executive_meetings,
                   live_transcription, signage_enabled, ink_enabled, ai_assistant_enabled, default_booking_tab,
                   minutes_overdue_days, monthly_digest_day, ruvodev_categories, asr_config, llm_config)
};

// Merges the update into the stored record, as the save does under its lock: normalises it, applies
// the edition's preset and the given values in their order (the first refused value ends it), seals
// new keys, normalises again and derives the edition. Includes no database work.
Result<void> apply_module_update(OrgModuleConfig& record, const UpdateInput& input);

Result<Json> save_org_modules(const db::DbPool& pool, const auth::ResolvedIdentity& who, const UpdateInput& input,
                              const Settings& settings);

Result<http::Response> save_org_modules_route(http::Request& req, const db::DbPool& pool, const Settings& settings);

}  // namespace tessaro::org_modules
