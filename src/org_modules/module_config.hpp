#pragma once
// An organisation's module settings: its edition, the console's feature switches, the default booking
// tab, the two reminder days, the meeting categories, and the settings of the speech engine and of the
// language-model service. One row of ruvodev_native.org_module_config holds them; an organisation
// without a row has the built-in defaults, and a JSON column that does not read as its record falls
// back to its own default without failing the request. Secrets inside are kept in their sealed form.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"

namespace tessaro::org_modules {

// The default language-model provider's public address, without a path.
inline constexpr std::string_view kDefaultLlmBaseUrl = "https://api.deepseek.com";
inline constexpr std::string_view kDefaultLlmModel = "deepseek-chat";

struct AsrConfig {
    std::string provider = "simulator";
    std::string endpoint;
    std::string api_key;  // sealed, or empty
    std::string source_lang = "zh";
    std::vector<std::string> target_langs = {"en"};
    bool diarization = true;
};

struct LlmConfig {
    std::string provider = "deepseek";
    std::string base_url{kDefaultLlmBaseUrl};
    std::string model{kDefaultLlmModel};
    std::string api_key;  // sealed, or empty
    std::uint8_t max_tool_steps = 6;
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
    bool integrations_enabled = true;  // not stored: always on
    bool open_api_enabled = true;      // not stored: always on
    std::string default_booking_tab = "quick";
    std::int32_t minutes_overdue_days = 3;
    std::int32_t monthly_digest_day = 1;
    std::vector<std::string> ruvodev_categories;
    AsrConfig asr;
    LlmConfig llm;
};

std::vector<std::string> default_categories();
AsrConfig default_asr_config();
LlmConfig default_llm_config();
OrgModuleConfig default_org_module_config();

// Signage and ink are not modules of this server, and without advanced booking the booking tab is
// "quick". Every reader but the raw loader sees the record so.
void normalize_modules(OrgModuleConfig& config);

// The stored JSON objects read by their rules: every key optional, unknown keys ignored, and a key of
// another type (null included) makes the whole object its default.
AsrConfig read_asr_config(const Json& stored);
LlmConfig read_llm_config(const Json& stored);
// The forms the save writes: every key, in the record's order.
std::string asr_config_text(const AsrConfig& asr);
std::string llm_config_text(const LlmConfig& llm);
std::string categories_text(const std::vector<std::string>& categories);

// The organisation's stored record, or the defaults without a row; not normalised, never cached.
Result<OrgModuleConfig> load_org_module_config(db::Executor& on, std::int32_t org_num);
Result<OrgModuleConfig> load_org_module_config(const db::DbPool& pool, std::int32_t org_num);

}  // namespace tessaro::org_modules
