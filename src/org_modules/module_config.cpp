/*
 * Turns one stored row into an OrgModuleConfig and writes its JSON parts back to text. Both
 * loaders run the same query; a missing row gives the defaults, a failed query an error.
 * config_from_row takes over the plain columns and checks each JSON column as a whole, so one bad
 * column falls back alone and leaves the others intact. The text writers use the keys that the
 * readers look for, and the two must change together.
 */
#include "org_modules/module_config.hpp"

#include <optional>
#include <tuple>

namespace tessaro::org_modules {

namespace {

// The column order must match ConfigRow, the type lists of both loaders and the binding in
// config_from_row; swapping two bool columns would compile and silently exchange their switches. A
// null minutes switch is read as true, since its slot holds a plain bool.
constexpr std::string_view kSelectConfig = R"sql(
SELECT edition, advanced_booking, coalesce(ruvodev_minutes_enabled, true), executive_meetings,
       live_transcription, signage_enabled, ink_enabled, ai_assistant_enabled, default_booking_tab,
       minutes_overdue_days, monthly_digest_day, ruvodev_categories, asr_config, llm_config
  FROM ruvodev_native.org_module_config
 WHERE org_num = $1)sql";

using ConfigRow = std::tuple<std::string, bool, bool, bool, bool, bool, bool, bool, std::string, std::int32_t,
                             std::int32_t, Json, Json, Json>;

// A key of the stored object read as a text; false when it is there with another type.
bool read_text(const Json& object, const char* key, std::string& out) {
    // An absent key returns true and leaves the target as it was, which is how the struct's
    // initial value survives as the default.
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_texts(const Json& object, const char* key, std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_array()) return false;
    // Collected aside so that a wrong item leaves the target untouched; an empty array is valid
    // and replaces the default list.
    std::vector<std::string> list;
    for (const auto& item : *it) {
        if (!item.is_string()) return false;
        list.push_back(item.get<std::string>());
    }
    out = std::move(list);
    return true;
}

std::optional<std::vector<std::string>> texts_of(const Json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string compact(const nlohmann::ordered_json& j) {
    // Invalid UTF-8 is replaced by U+FFFD; the library's default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

OrgModuleConfig config_from_row(ConfigRow& row) {
    auto& [edition, advanced, minutes, executive, live, signage, ink, assistant, tab, overdue, digest, categories,
           asr, llm] = row;
    OrgModuleConfig c;
    c.edition = std::move(edition);
    c.advanced_booking = advanced;
    c.ruvodev_minutes_enabled = minutes;
    c.executive_meetings = executive;
    c.live_transcription = live;
    c.signage_enabled = signage;
    c.ink_enabled = ink;
    c.ai_assistant_enabled = assistant;
    c.default_booking_tab = std::move(tab);
    c.minutes_overdue_days = overdue;
    c.monthly_digest_day = digest;
    // All or nothing: ["a", 1] gives the built-in list, while [] is kept as no categories.
    c.ruvodev_categories = texts_of(categories).value_or(default_categories());
    c.asr = read_asr_config(asr);
    c.llm = read_llm_config(llm);
    return c;
}

}  // namespace

std::vector<std::string> default_categories() {
    return {"日常例会", "项目评审", "经营分析会", "评标会议", "培训交流", "外部接待"};
}

AsrConfig default_asr_config() { return AsrConfig{}; }
LlmConfig default_llm_config() { return LlmConfig{}; }

OrgModuleConfig default_org_module_config() {
    OrgModuleConfig c;
    // The struct leaves this list empty, so a bare OrgModuleConfig is not the default record.
    c.ruvodev_categories = default_categories();
    return c;
}

// Changes the record in place; repeating it has no further effect. Even the defaults need it,
// since they start with signage and ink on.
void normalize_modules(OrgModuleConfig& config) {
    config.signage_enabled = false;
    config.ink_enabled = false;
    if (!config.advanced_booking) config.default_booking_tab = "quick";
}

AsrConfig read_asr_config(const Json& stored) {
    AsrConfig asr;
    if (!stored.is_object()) return default_asr_config();
    // Reading stops at the first wrong key, and fields filled before it are dropped at the return:
    // {"provider": "x", "endpoint": 5} keeps neither.
    bool ok = read_text(stored, "provider", asr.provider) && read_text(stored, "endpoint", asr.endpoint) &&
              read_text(stored, "api_key", asr.api_key) && read_text(stored, "source_lang", asr.source_lang) &&
              read_texts(stored, "target_langs", asr.target_langs);
    if (auto it = stored.find("diarization"); ok && it != stored.end()) {
        if (it->is_boolean())
            asr.diarization = it->get<bool>();
        else
            ok = false;
    }
    return ok ? asr : default_asr_config();
}

LlmConfig read_llm_config(const Json& stored) {
    LlmConfig llm;
    if (!stored.is_object()) return default_llm_config();
    bool ok = read_text(stored, "provider", llm.provider) && read_text(stored, "base_url", llm.base_url) &&
              read_text(stored, "model", llm.model) && read_text(stored, "api_key", llm.api_key);
    if (auto it = stored.find("max_tool_steps"); ok && it != stored.end()) {
        // The range is checked before the cast, which would turn 256 into 0. The second branch
        // serves values held as signed integers; -1, 300 and 6.0 fail both and make the whole
        // object its default.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 255)
            llm.max_tool_steps = static_cast<std::uint8_t>(it->get<std::uint64_t>());
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 255)
            llm.max_tool_steps = static_cast<std::uint8_t>(it->get<std::int64_t>());
        else
            ok = false;
    }
    return ok ? llm : default_llm_config();
}

std::string asr_config_text(const AsrConfig& asr) {
    // ordered_json keeps the order of insertion, where the plain type would sort the keys.
    nlohmann::ordered_json j;
    j["provider"] = asr.provider;
    j["endpoint"] = asr.endpoint;
    j["api_key"] = asr.api_key;
    j["source_lang"] = asr.source_lang;
    j["target_langs"] = asr.target_langs;
    j["diarization"] = asr.diarization;
    return compact(j);
}

std::string llm_config_text(const LlmConfig& llm) {
    nlohmann::ordered_json j;
    j["provider"] = llm.provider;
    j["base_url"] = llm.base_url;
    j["model"] = llm.model;
    j["api_key"] = llm.api_key;
    j["max_tool_steps"] = llm.max_tool_steps;
    return compact(j);
}

std::string categories_text(const std::vector<std::string>& categories) {
    return compact(nlohmann::ordered_json(categories));
}

Result<OrgModuleConfig> load_org_module_config(db::Executor& on, std::int32_t org_num) {
    // The inner parentheses keep the commas of the template arguments from splitting the macro's
    // argument.
    TRY(auto row, (on.query_opt<std::string, bool, bool, bool, bool, bool, bool, bool, std::string, std::int32_t,
                                std::int32_t, Json, Json, Json>(kSelectConfig, org_num)));
    if (!row) return default_org_module_config();
    return config_from_row(*row);
}

Result<OrgModuleConfig> load_org_module_config(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto row, (pool.query_opt<std::string, bool, bool, bool, bool, bool, bool, bool, std::string, std::int32_t,
                                  std::int32_t, Json, Json, Json>(kSelectConfig, org_num)));
    if (!row) return default_org_module_config();
    return config_from_row(*row);
}

}  // namespace tessaro::org_modules
