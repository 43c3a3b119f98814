#pragma once
// An organisation's module settings as the signed-in user's session sees them: its feature switches,
// meeting categories and language-model settings. Until the organisations' module settings are kept
// in the database, every organisation has the built-in defaults.

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/settings.hpp"

namespace tessaro::org_modules {

struct LlmConfig {
    std::string provider = "deepseek";
    std::string model = "deepseek-chat";
    std::string api_key;  // the stored (sealed) form
};

struct OrgModuleConfig {
    std::string edition = "lite";
    bool advanced_booking = false;
    bool ruvodev_minutes_enabled = false;
    bool executive_meetings = false;
    bool live_transcription = false;
    bool signage_enabled = true;
    bool ink_enabled = true;
    bool ai_assistant_enabled = false;
    bool integrations_enabled = true;
    bool open_api_enabled = true;
    std::string default_booking_tab = "quick";
    std::int32_t minutes_overdue_days = 3;
    std::int32_t monthly_digest_day = 1;
    std::vector<std::string> ruvodev_categories;
    LlmConfig llm_config;
};

OrgModuleConfig default_org_module_config();
// The settings in force for the organisation, normalised: signage and ink are not part of this
// server, and without advanced booking the booking tab is "quick".
Result<OrgModuleConfig> get_org_modules_cached(std::int32_t org_num);

// The language-model key in force: the stored key when it can be read and is not blank, else the
// first of DEEPSEEK_API_KEY, LLM_API_KEY and OPENAI_API_KEY that the settings found set (even when
// blank), trimmed.
std::string effective_llm_api_key(const std::string& stored_key, const LanguageModelKeys& keys);

}  // namespace tessaro::org_modules
