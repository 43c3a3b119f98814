// The module settings in the process: the stored record as the loader and the cache read it, the
// cache's lifetime on a clock the test moves, the effective values of the environment, the merge of
// an update, the payload, and the address rules of the two connectivity tests.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/http/json_decode.hpp"
#include "core/stored_secret.hpp"
#include "org_modules/effective_values.hpp"
#include "org_modules/llm_probe.hpp"
#include "org_modules/modules_cache.hpp"
#include "org_modules/modules_payload.hpp"
#include "org_modules/modules_save.hpp"
#include "support/scoped_env.hpp"
#include "support/shared_db.hpp"

namespace tessaro::org_modules {
namespace {

using namespace tessaro::testing;
using nlohmann::json;

// Checks the module settings without a server process, in two parts. The tests on this fixture
// write rows with plain SQL and read them through the loader, which returns what is stored, and
// the cache, which normalises it and keeps it for a time. The remaining tests need no database:
// they resolve effective values from settings built in place, or apply an update to a record in
// memory and read the payload made from it. Each stored test uses an organisation number of its
// own, so the rows do not meet.
class StoredModules : public DatabaseTest {
protected:
    // Puts the given column and value lists into the insert as they are, so they must match in
    // number and order. Columns that are not named take the table's defaults, which differ in
    // places from the defaults of the record.
    static void store(int org, const std::string& columns, const std::string& values) {
        exec("INSERT INTO ruvodev_native.org_module_config (org_num" + (columns.empty() ? "" : ", " + columns) +
             ") VALUES (" + std::to_string(org) + (values.empty() ? "" : ", " + values) + ")");
    }
};

TEST_F(StoredModules, AnOrganisationWithoutARowHasTheDefaults) {
    // No row is stored for this organisation. The loader treats that as success and returns the
    // default record, not an error.
    auto c = load_org_module_config(pool(), 9101);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->edition, "lite");
    EXPECT_FALSE(c->ruvodev_minutes_enabled) << "the record's default, not the column's";
    EXPECT_TRUE(c->signage_enabled) << "the raw loader does not normalise";
    EXPECT_EQ(c->ruvodev_categories, default_categories());
    EXPECT_EQ(c->asr.provider, "simulator");
    EXPECT_EQ(c->llm.base_url, kDefaultLlmBaseUrl);
}

TEST_F(StoredModules, TheRawRecordKeepsWhatTheCacheNormalises) {
    // Both values are ones that normalising changes: signage switched on, and the advanced tab
    // chosen while advanced booking is off.
    store(9102, "signage_enabled, advanced_booking, default_booking_tab", "true, false, 'advanced'");
    auto raw = load_org_module_config(pool(), 9102);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->signage_enabled);
    EXPECT_EQ(raw->default_booking_tab, "advanced");
    EXPECT_TRUE(raw->ruvodev_minutes_enabled) << "a new row takes the column default";

    OrgModulesCache cache;
    // The cache reads the same row but corrects the copy it hands out. The advanced tab becomes
    // quick because advanced booking is off.
    auto cached = cache.get(pool(), 9102);
    ASSERT_TRUE(cached);
    EXPECT_FALSE(cached->signage_enabled);
    EXPECT_FALSE(cached->ink_enabled);
    EXPECT_EQ(cached->default_booking_tab, "quick");
}

TEST_F(StoredModules, EachJsonColumnFallsBackToItsOwnDefault) {
    // Each column is off in its own way: a null in a known field, a field nobody knows, and an
    // object where a list belongs. Only the first and the last fall back, so one bad column does
    // not cost the others their values.
    store(9103, "asr_config, llm_config, ruvodev_categories",
          R"('{"provider": "webhook", "diarization": null}', '{"model": "m1", "extra": 1}', '{"not": "a list"}')");
    auto c = load_org_module_config(pool(), 9103);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->asr.provider, "simulator") << "a null makes the whole object its default";
    EXPECT_EQ(c->llm.model, "m1");
    EXPECT_EQ(c->ruvodev_categories, default_categories());

    EXPECT_EQ(read_asr_config(json{{"provider", "webhook"}, {"unknown", {1, 2}}}).provider, "webhook");
    // This result alone would also fit dropping the number, since the default list is "en" too.
    // The next check settles it: the provider is back to simulator, so one bad element makes the
    // whole object its default.
    EXPECT_EQ(read_asr_config(json{{"target_langs", {"en", 3}}}).target_langs, std::vector<std::string>{"en"});
    EXPECT_EQ(read_asr_config(json{{"target_langs", {"en", 3}}, {"provider", "webhook"}}).provider, "simulator");
    // Reading a stored record accepts the full range up to 255. The limit of 10 steps is applied
    // when an update is merged.
    EXPECT_EQ(read_llm_config(json{{"max_tool_steps", 255}}).max_tool_steps, 255);
    // Too large, negative, fractional, text and null: each makes the whole object fall back, which
    // shows in the model, since "x" was given and the default comes out.
    for (const json& bad : {json(256), json(-1), json(2.5), json("6"), json(nullptr)})
        EXPECT_EQ(read_llm_config(json{{"max_tool_steps", bad}, {"model", "x"}}).model, "deepseek-chat") << bad;
}

TEST_F(StoredModules, TheCacheKeepsAnEntryForFiveSecondsOnItsClock) {
    // The test moves this clock itself, so the exact limit can be checked without waiting.
    ManualClock clock;
    OrgModulesCache cache(clock);
    store(9104, "minutes_overdue_days", "7");
    // The first read loads the entry and starts its 5 s.
    ASSERT_EQ(cache.get(pool(), 9104)->minutes_overdue_days, 7);

    // The change goes straight to the table, so the cache is not told about it.
    exec("UPDATE ruvodev_native.org_module_config SET minutes_overdue_days = 9 WHERE org_num = 9104");
    // At an age of 4999 ms the entry still counts as fresh. One more millisecond makes it exactly
    // 5000, and it is loaded again, so the limit itself is already too old.
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(cache.get(pool(), 9104)->minutes_overdue_days, 7) << "a change behind the server's back waits";
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(cache.get(pool(), 9104)->minutes_overdue_days, 9) << "an entry 5 s old is loaded again";

    exec("UPDATE ruvodev_native.org_module_config SET minutes_overdue_days = 11 WHERE org_num = 9104");
    EXPECT_EQ(cache.get(pool(), 9104)->minutes_overdue_days, 9) << "the reload started a new 5 s";
    // Removing the entry makes the next read load it, although the clock has not moved since the
    // last load.
    cache.remove(9104);
    EXPECT_EQ(cache.get(pool(), 9104)->minutes_overdue_days, 11);
    exec("UPDATE ruvodev_native.org_module_config SET minutes_overdue_days = 12 WHERE org_num = 9104");
    // Clearing drops the entry in the same way without naming the organisation.
    cache.clear();
    EXPECT_EQ(cache.get(pool(), 9104)->minutes_overdue_days, 12);
}

TEST(EffectiveValues, StoredSettingsThenTheEnvironmentThenTheDefaults) {
    OutsideServiceSettings none;
    // The values carry blanks at both ends, so the checks below show that they are trimmed on the
    // way out.
    OutsideServiceSettings env{.llm_base_url = " https://llm.internal/v1 ", .speech_endpoint = " ws://asr.local ",
                               .speech_api_key = " env-asr-key ", .speech_use_proxy = std::nullopt};
    // A stored value of blanks counts as not set, so the environment's value is taken.
    EXPECT_EQ(speech_endpoint_from_env("  ", env), "ws://asr.local");
    EXPECT_EQ(speech_endpoint_from_env(" http://a ", env), "http://a");
    EXPECT_EQ(speech_endpoint_from_env("", none), "");
    EXPECT_EQ(speech_api_key_from_env("", env), "env-asr-key");
    EXPECT_EQ(speech_api_key_from_env(" clear-key ", env), "clear-key") << "an untagged value is the key in clear";
    EXPECT_EQ(speech_api_key_from_env("enc:v2:00:00", env), "env-asr-key") << "an unreadable key falls through";
    EXPECT_EQ(speech_api_key_from_env("", none), "");

    EXPECT_EQ(effective_llm_model("  "), "deepseek-chat");
    EXPECT_EQ(effective_llm_model(" qwen "), "qwen");

    // The provider is left at its default, deepseek. Both records have a blank address, so the
    // provider alone decides whether the environment's address is used.
    LlmConfig deepseek{.base_url = ""};
    LlmConfig other{.provider = "openai_compatible", .base_url = " "};
    EXPECT_EQ(effective_llm_base_url(deepseek, env), "https://api.deepseek.com") << "deepseek ignores LLM_BASE_URL";
    EXPECT_EQ(effective_llm_base_url(other, env), "https://llm.internal/v1");
    EXPECT_EQ(effective_llm_base_url(other, none), "https://api.deepseek.com");
    EXPECT_EQ(effective_llm_base_url(LlmConfig{.base_url = " https://x.example "}, env), "https://x.example");

    // Holds the key that is used and whether one counts as configured, because the two answers can
    // differ.
    struct KeyCase {
        const char* story;
        LanguageModelKeys keys;
        const char* effective;
        bool configured;
    };
    // The search takes the first variable that is set, even when it is blank. With "  ", unset and
    // "sk-openai" the effective key is therefore empty, while the check for a configured key looks
    // for a value that is not blank and finds the third.
    std::vector<KeyCase> cases = {
        {"none set", {}, "", false},
        {"the first set one wins", {"  ", std::nullopt, "sk-openai"}, "", true},
        {"later ones when earlier are unset", {std::nullopt, " sk-llm ", "sk-openai"}, "sk-llm", true},
        {"deepseek first", {"sk-ds", "sk-llm", std::nullopt}, "sk-ds", true},
        {"blank everywhere", {" ", "", std::nullopt}, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effective_llm_api_key("", c.keys), c.effective) << c.story;
        EXPECT_EQ(llm_env_key_configured(c.keys), c.configured) << c.story;
    }
    // A stored key goes before the environment's and is trimmed as well.
    EXPECT_EQ(effective_llm_api_key(" sk-stored ", LanguageModelKeys{"sk-ds"}), "sk-stored");
}

TEST(EffectiveValues, SpeechEndpointsAndChatAddresses) {
    struct Case {
        const char* endpoint;
        const char* base;
        const char* transcribe;
    };
    for (const auto& c : std::vector<Case>{
             {" http://h:9/v1/ ", "http://h:9", "http://h:9/v1/transcribe"},
             {"http://h/v1/transcribe/", "http://h", "http://h/v1/transcribe"},
             {"http://h/asr/transcribe", "http://h/asr", "http://h/asr/transcribe"},
             {"http://h///", "http://h", "http://h/v1/transcribe"},
             {"http://h/V1", "http://h/V1", "http://h/V1/v1/transcribe"},
             {"", "", "/v1/transcribe"},
         }) {
        auto e = normalize_speech_endpoint(c.endpoint);
        EXPECT_EQ(e.base, c.base) << c.endpoint;
        EXPECT_EQ(e.transcribe_url, c.transcribe) << c.endpoint;
    }
    // An address ending in /v1 or /v4 gets only /chat/completions, and a complete address is kept
    // without its slash. /v5 is not taken for a version, so /v1 is added after it.
    for (const auto& [base, url] : std::vector<std::pair<const char*, const char*>>{
             {"https://api.x.com/v1/", "https://api.x.com/v1/chat/completions"},
             {"https://api.x.com/chat/completions/", "https://api.x.com/chat/completions"},
             {"https://api.x.com/v4", "https://api.x.com/v4/chat/completions"},
             {"https://api.x.com/v5", "https://api.x.com/v5/v1/chat/completions"},
             {" https://api.x.com ", "https://api.x.com/v1/chat/completions"},
         })
        EXPECT_EQ(chat_completions_url(base), url) << base;
}

// Decodes the body with the json decoder, so a test update passes through the same type checks as
// any decoded input. A failed decode marks the test as failed but goes on, since ASSERT cannot be
// used in a function that returns a value.
UpdateInput update_of(const json& body) {
    UpdateInput in;
    json_decode::DecodeError err;
    EXPECT_TRUE(json_decode::decode(body, in, err)) << err.text();
    return in;
}

// A null in stored means that the case starts from the default record. Expected names only the
// fields that matter to the case, and the others are not compared.
struct MergeCase {
    const char* story;
    json stored;  // changes to the default record, as an update applied first
    json update;
    json expected;  // fields of the payload after the merge
};

// Applies the stored changes and then the update to one record, and returns the payload made from
// it. When the update is refused it writes the message to error and returns a json null, so the
// caller must look at error first.
json payload_after(const MergeCase& c, std::string* error) {
    OrgModuleConfig record = default_org_module_config();
    // The starting state is itself made by an update, so it has passed the same rules and is one
    // that a save could have produced.
    if (!c.stored.is_null()) {
        EXPECT_TRUE(apply_module_update(record, update_of(c.stored)));
    }
    auto merged = apply_module_update(record, update_of(c.update));
    if (!merged) {
        // The error is turned into the response a client would get, so the tests compare the
        // message as it is sent.
        auto response = to_response(merged.error());
        *error = json::parse(response.body)["error"];
        return nullptr;
    }
    // The settings are empty, so nothing from the environment gets into the payload.
    return build_org_modules_payload(record, Settings{});
}

TEST(ModuleUpdate, MergesPresetsSwitchesAndValuesInTheirOrder) {
    // A preset in the update sets the switches first, single switches follow, and the edition is
    // then worked out from the result. Enterprise with live transcription therefore ends as
    // ai_enterprise, and custom with every switch off ends as lite. Executive meetings win over an
    // advanced_booking false in the same update. Of the category names, one of 31 characters is
    // dropped and one of 30 is kept.
    std::vector<MergeCase> cases = {
        {"an empty update keeps the defaults, normalised", nullptr, json::object(),
         {{"edition", "lite"}, {"signage_enabled", false}, {"ink_enabled", false}, {"default_booking_tab", "quick"}}},
        {"lite turns everything off", json{{"edition", "ai_enterprise"}}, json{{"edition", "lite"}},
         {{"edition", "lite"}, {"advanced_booking", false}, {"ruvodev_minutes_enabled", false},
          {"executive_meetings", false}, {"live_transcription", false}, {"ai_assistant_enabled", false}}},
        {"enterprise with live transcription is ai_enterprise without the assistant", nullptr,
         json{{"edition", "enterprise"}, {"live_transcription", true}},
         {{"edition", "ai_enterprise"}, {"ai_assistant_enabled", false}}},
        {"custom alone on switches that are off is lite", nullptr, json{{"edition", "custom"}}, {{"edition", "lite"}}},
        {"executive meetings switch advanced booking on", nullptr,
         json{{"executive_meetings", true}, {"advanced_booking", false}},
         {{"advanced_booking", true}, {"edition", "custom"}}},
        {"signage and ink stay off", nullptr, json{{"signage_enabled", true}, {"ink_enabled", true}},
         {{"signage_enabled", false}, {"ink_enabled", false}}},
        {"the advanced tab needs advanced booking", nullptr, json{{"default_booking_tab", "advanced"}},
         {{"default_booking_tab", "quick"}}},
        {"the tab is kept with advanced booking", nullptr,
         json{{"advanced_booking", true}, {"default_booking_tab", "advanced"}},
         {{"default_booking_tab", "advanced"}, {"edition", "custom"}}},
        {"the edge days are accepted", nullptr, json{{"minutes_overdue_days", 30}, {"monthly_digest_day", 28}},
         {{"minutes_overdue_days", 30}, {"monthly_digest_day", 28}}},
        {"categories are trimmed, long ones dropped, repeats kept", nullptr,
         json{{"ruvodev_categories", {" 周会 ", "周会", "", std::string(31, 'x'), std::string(30, 'y')}}},
         {{"ruvodev_categories", {"周会", "周会", std::string(30, 'y')}}}},
        {"source language outside the six keeps the stored one", nullptr,
         json{{"asr_config", {{"source_lang", "fr"}, {"provider", "webhook"}}}},
         {{"asr_config", {{"source_lang", "zh"}, {"provider", "webhook"}}}}},
        {"target languages: exact codes, at most four", nullptr,
         json{{"asr_config", {{"target_langs", {"en", "EN", "de", "fr", "ja", "ko"}}}}},
         {{"asr_config", {{"target_langs", {"en", "de", "fr", "ja"}}}}}},
        {"a blank endpoint is stored empty", json{{"asr_config", {{"endpoint", "http://a"}}}},
         json{{"asr_config", {{"endpoint", "   "}}}}, {{"asr_config", {{"endpoint", ""}}}}},
        {"a blank model is stored empty and the default applies", nullptr, json{{"llm_config", {{"model", "  "}}}},
         {{"llm_config", {{"model", ""}, {"effective_model", "deepseek-chat"}}}}},
        {"tool steps 0 become 1", nullptr, json{{"llm_config", {{"max_tool_steps", 0}}}},
         {{"llm_config", {{"max_tool_steps", 1}}}}},
        {"tool steps above 10 become 10", nullptr, json{{"llm_config", {{"max_tool_steps", 50}}}},
         {{"llm_config", {{"max_tool_steps", 10}}}}},
    };
    for (const auto& c : cases) {
        std::string error;
        json p = payload_after(c, &error);
        // Stops here when a case is refused, because the payload is then null and has no fields to
        // compare.
        ASSERT_TRUE(error.empty()) << c.story << ": " << error;
        for (const auto& [key, value] : c.expected.items()) {
            // Inside an object only the listed fields are compared, since the payload's speech and
            // model objects carry more, such as the hints and effective values.
            if (value.is_object()) {
                for (const auto& [inner, v] : value.items()) EXPECT_EQ(p[key][inner], v) << c.story << ": " << key << "." << inner;
            } else {
                EXPECT_EQ(p[key], value) << c.story << ": " << key;
            }
        }
    }
}

TEST(ModuleUpdate, RefusesTheFirstBadValueInTheCheckOrder) {
    // Starts with a valid scheme, so the length is the only thing wrong with it.
    std::string too_long_url = "https://" + std::string(240, 'a');
    // The second case has a bad edition and a bad day count, and the edition's message must win.
    // The tab and the speech provider are compared exactly, so a leading blank or a capital letter
    // is refused and not corrected.
    std::vector<std::pair<json, const char*>> cases = {
        {{{"edition", "pro"}}, "无效的产品版本模式"},
        {{{"edition", "pro"}, {"minutes_overdue_days", 0}}, "无效的产品版本模式"},
        {{{"default_booking_tab", " quick"}}, "默认预约页签无效"},
        {{{"minutes_overdue_days", 0}}, "纪要超时提醒天数需在 1–30 天之间"},
        {{{"minutes_overdue_days", 31}}, "纪要超时提醒天数需在 1–30 天之间"},
        {{{"monthly_digest_day", 29}}, "月度汇总提醒日需在 1–28 号之间"},
        {{{"ruvodev_categories", {" ", ""}}}, "请至少保留一项会议类型"},
        {{{"asr_config", {{"provider", "Webhook"}}}}, "不支持的语音转写引擎协议"},
        {{{"asr_config", {{"endpoint", "ftp://a"}}}}, "引擎地址须以 http(s):// 或 ws(s):// 开头"},
        {{{"asr_config", {{"api_key", "a\tb"}}}}, "语音转写密钥格式无效"},
        {{{"asr_config", {{"api_key", std::string(513, 'k')}}}}, "语音转写密钥格式无效"},
        {{{"llm_config", {{"provider", "openai"}}}}, "不支持的大模型协议类型"},
        {{{"llm_config", {{"base_url", "ftp://x"}}}}, "大模型 API 地址须以 http:// 或 https:// 开头"},
        {{{"llm_config", {{"base_url", too_long_url}}}}, "大模型 API 地址过长"},
        {{{"llm_config", {{"model", std::string(101, 'm')}}}}, "模型名称无效"},
        {{{"llm_config", {{"api_key", "ke\x01y"}}}}, "API Key 格式无效"},
    };
    for (const auto& [update, message] : cases) {
        std::string error;
        // Only the message counts here, so the returned payload is dropped. An update that was
        // wrongly accepted would leave error empty and fail the comparison.
        payload_after({"refused", nullptr, update, {}}, &error);
        EXPECT_EQ(error, message) << update;
    }
}

TEST(ModuleUpdate, KeysAreSealedKeptOrClearedAndNeverShown) {
    ScopedEnv env;
    env.set("RUVODEV_LLM_SECRET", "module-settings-test-material");
    OrgModuleConfig record = default_org_module_config();
    // The speech key is sent with blanks around it, and opening the sealed text gives it back
    // trimmed.
    ASSERT_TRUE(apply_module_update(record, update_of({{"asr_config", {{"api_key", " asr-secret-123456 "}}},
                                                       {"llm_config", {{"api_key", "sk-llm-secret-98765"}}}})));
    EXPECT_TRUE(record.asr.api_key.starts_with("enc:v2:"));
    EXPECT_EQ(open_stored_secret(record.asr.api_key).text, "asr-secret-123456");
    // Kept to compare with later: an update that must leave the key alone may not change the
    // sealed text either.
    std::string sealed = record.llm.api_key;

    json p = build_org_modules_payload(record, Settings{});
    EXPECT_EQ(p["asr_config"]["api_key_hint"], "asr••••3456");
    EXPECT_EQ(p["llm_config"]["api_key_hint"], "sk-••••8765");
    EXPECT_EQ(p["llm_config"]["has_api_key"], true);
    // Both keys contain this word in the middle part that the hints leave out, so one search
    // covers them both.
    EXPECT_EQ(p.dump().find("secret"), std::string::npos) << "no secret and no sealed text in the payload";
    EXPECT_EQ(p.dump().find("enc:v2"), std::string::npos);

    ASSERT_TRUE(apply_module_update(record, update_of({{"llm_config", {{"api_key", "sk-••••8765"}}}})));
    EXPECT_EQ(record.llm.api_key, sealed) << "the mask handed back keeps the key";
    ASSERT_TRUE(apply_module_update(record, update_of({{"llm_config", {{"model", "m"}}}})));
    EXPECT_EQ(record.llm.api_key, sealed) << "no key given keeps it";
    ASSERT_TRUE(apply_module_update(record, update_of({{"llm_config", {{"api_key", "new"}, {"clear_api_key", true}}}})));
    EXPECT_EQ(record.llm.api_key, "") << "clearing wins over a new key";

    // This value carries the tag but cannot be opened. The payload still says that a key is stored
    // and flags the mismatch, while the hint stays empty because there is no clear text to mask.
    record.asr.api_key = "enc:v2:" + std::string(24, '0') + ":" + std::string(40, '0');
    p = build_org_modules_payload(record, Settings{});
    EXPECT_EQ(p["asr_config"]["api_key_mismatch"], true);
    EXPECT_EQ(p["asr_config"]["has_api_key"], true);
    EXPECT_EQ(p["asr_config"]["api_key_hint"], "");
}

TEST(ModuleUpdate, TheEnvironmentShowsInThePayloadButItsKeysDoNot) {
    Settings settings;
    // The first variable is set but blank, the second is unset and the third has a key. A key thus
    // counts as configured, while the hint follows the first set variable and is empty.
    settings.language_model_keys = {"  ", std::nullopt, "sk-openai-env-key"};
    settings.outside_services = {.llm_base_url = "https://gateway.local", .speech_endpoint = "http://asr.local",
                                 .speech_api_key = "keltra-env-key", .speech_use_proxy = std::nullopt};
    OrgModuleConfig record = default_org_module_config();
    // The stored address is emptied so that it cannot hide where the effective one comes from. The
    // provider is deepseek, so the default applies and not the environment's gateway.
    record.llm.base_url = "";
    json p = build_org_modules_payload(record, settings);
    EXPECT_EQ(p["llm_config"]["has_api_key"], true);
    EXPECT_EQ(p["llm_config"]["env_api_key_configured"], true);
    EXPECT_EQ(p["llm_config"]["api_key_hint"], "") << "the first set variable is blank";
    EXPECT_EQ(p["llm_config"]["effective_base_url"], "https://api.deepseek.com");
    EXPECT_EQ(p["asr_config"]["effective_endpoint"], "http://asr.local");
    EXPECT_EQ(p["asr_config"]["env_endpoint_configured"], true);
    // The environment's speech key is masked like a stored one: its first three characters, four
    // dots and its last four, "-key".
    EXPECT_EQ(p["asr_config"]["api_key_hint"], "kel••••-key");
    // The address from the environment may appear in full, but the two keys must not be anywhere
    // in the payload.
    EXPECT_EQ(p.dump().find("keltra-env-key"), std::string::npos);
    EXPECT_EQ(p.dump().find("sk-openai-env-key"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::org_modules
