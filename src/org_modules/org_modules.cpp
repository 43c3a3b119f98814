#include "org_modules/org_modules.hpp"

#include "core/stored_secret.hpp"
#include "core/text.hpp"

namespace tessaro::org_modules {

OrgModuleConfig default_org_module_config() {
    OrgModuleConfig c;
    c.ruvodev_categories = {"日常例会", "项目评审", "经营分析会", "评标会议", "培训交流", "外部接待"};
    return c;
}

Result<OrgModuleConfig> get_org_modules_cached(std::int32_t) {
    OrgModuleConfig c = default_org_module_config();
    c.signage_enabled = false;
    c.ink_enabled = false;
    if (!c.advanced_booking) c.default_booking_tab = "quick";
    return c;
}

std::string effective_llm_api_key(const std::string& stored_key, const LanguageModelKeys& keys) {
    // A key that is not stored or cannot be opened counts as absent, and then the environment decides.
    std::string stored = open_stored_secret(stored_key).text_or_empty();
    if (!stored.empty()) return stored;
    for (const auto* key : {&keys.deepseek_api_key, &keys.llm_api_key, &keys.openai_api_key})
        if (*key) return text::trimmed(**key);
    return "";
}

}  // namespace tessaro::org_modules
