// The module settings routes through the real server: who may read and save them, the page of an
// organisation without settings, saving with its stored forms and audit row, refusals that change
// nothing, the session seeing a save at once, and concurrent saves of one organisation.
#include <gtest/gtest.h>

#include <thread>

#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// The environment the module settings fall back to, emptied so that only the stored settings count.
EnvOverrides without_module_environment() {
    EnvOverrides env;
    // A value left in the machine's environment would change the page, for example
    // env_api_key_configured to true, and break the exact comparison with the defaults.
    for (const char* name : {"DEEPSEEK_API_KEY", "LLM_API_KEY", "OPENAI_API_KEY", "LLM_BASE_URL", "KELTRA_ENDPOINT",
                             "KELTRA_API_KEY", "KELTRA_USE_PROXY"})
        env[name] = std::nullopt;
    return env;
}

// Starts a server of its own, because the environment has to be set when the process starts. Each
// test uses its own organisation number from 9201 to 9206, so they can share the server and the
// database without touching each other's settings or audit rows.
class ModuleRoutes : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        // The smart pointer gives up ownership here, and the static raw pointer holds the process
        // until TearDownTestSuite deletes it.
        server_ = ServerProcess::start(db().url(), {.env = without_module_environment()}).release();
    }
    static void TearDownTestSuite() { delete server_; }

    // An administrator with the settings rule of a fresh organisation.
    static Console admin_of(int org, int* user = nullptr) {
        // Rule 33 with scope 2 is the pair the routes ask for. The organisation number in the
        // username keeps the administrators of different tests apart.
        int role = insert_role(db(), {.org_num = org, .rules = "33", .scope = 2});
        int id = insert_account(db(), {.org_num = org, .username = "admin" + std::to_string(org), .role_id = role});
        if (user) *user = id;
        return Console(server_->client(), insert_session(db(), id));
    }
    static std::string row_of(int org, const std::string& expr) {
        return scalar("SELECT coalesce((SELECT (" + expr + ")::text FROM ruvodev_native.org_module_config WHERE org_num = " +
                      std::to_string(org) + "), '<none>')");
    }
    // Gives the number of audit rows and the distinct actions with their resource, such as
    // "2:settings.modules/9203" after two saves. An organisation without audit rows gives "0:".
    static std::string audit_of(int org) {
        return scalar("SELECT count(*) || ':' || coalesce(string_agg(DISTINCT action || '/' || resource_id, ','), '') "
                      "FROM ruvodev_native.audit WHERE org = " + std::to_string(org));
    }
    static inline ServerProcess* server_ = nullptr;
};

TEST_F(ModuleRoutes, OnlyAdministratorsWithTheSettingsRuleReadAndSave) {
    const int org = 9201;
    Console admin = admin_of(org);
    // Each of these three roles misses the administrator's rights in one point: the scope, the
    // rule, or the readonly flag.
    int lower = insert_role(db(), {.org_num = org, .title = "配置员", .rules = "33", .scope = 1});
    int no_rule = insert_role(db(), {.org_num = org, .title = "无规则", .rules = "30", .scope = 2});
    int readonly = insert_role(db(), {.org_num = org, .title = "只读", .rules = "33", .scope = 2, .readonly = true});
    // Each call creates a new account with its own session, so a name is used for one console
    // only.
    auto console = [&](int role, const char* name) {
        return Console(server_->client(),
                       insert_session(db(), insert_account(db(), {.org_num = org, .username = name, .role_id = role})));
    };
    // Reading is refused as well as saving, and so are the two connection tests, which would
    // otherwise let such a role make the server call outside addresses.
    for (const Console& refused : {console(lower, "low"), console(no_rule, "none")}) {
        EXPECT_EQ(refused.get("/api/settings/modules").body, error_body("当前账号没有此权限"));
        EXPECT_EQ(refused.send("PUT", "/api/settings/modules", json::object()).status, 403);
        EXPECT_EQ(refused.send("POST", "/api/settings/modules/test-asr", json::object()).status, 403);
        EXPECT_EQ(refused.send("POST", "/api/settings/modules/test-llm", json::object()).status, 403);
    }
    // This role has the rule and the scope, so it is the readonly flag that stops the write, and
    // the answer says so in its own words.
    EXPECT_EQ(console(readonly, "ro").send("PUT", "/api/settings/modules", json::object()).body,
              error_body("只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作"));
    EXPECT_EQ(server_->client().get("/api/settings/modules").body, error_body("请重新登录"));
    // A write without the console's action header is refused before the route runs.
    int admin_role = insert_role(db(), {.org_num = org, .title = "管理员二", .rules = "33", .scope = 2});
    std::string token = insert_session(db(), insert_account(db(), {.org_num = org, .username = "hdr", .role_id = admin_role}));
    // The cookie is set by hand because the header is what must be missing. The account itself
    // could save.
    auto bare = server_->client().send_json("PUT", "/api/settings/modules", json::object(),
                                            {{"Cookie", "ruvodev_session=" + token}});
    EXPECT_EQ(bare.body, error_body("当前账号没有此权限"));
    // Even an empty update from an allowed account creates a row, so a missing row shows that none
    // of the refused writes got through.
    EXPECT_EQ(row_of(org, "edition"), "<none>");
    // The administrator of the same organisation can read, so the refusals above come from the
    // roles and not from the organisation.
    EXPECT_EQ(admin.get("/api/settings/modules").status, 200);
}

TEST_F(ModuleRoutes, AnOrganisationWithoutSettingsSeesTheDefaults) {
    auto r = admin_of(9202).get("/api/settings/modules");
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole text is compared, so a new field, a changed default or another order of the keys
    // shows here. The effective address and model are filled from the defaults, while the speech
    // endpoint has none and stays empty.
    EXPECT_EQ(r.body,
              R"({"advanced_booking":false,"ai_assistant_enabled":false,"asr_config":{"api_key_hint":"",)"
              R"("api_key_mismatch":false,"diarization":true,"effective_endpoint":"","endpoint":"",)"
              R"("env_api_key_configured":false,"env_endpoint_configured":false,"has_api_key":false,)"
              R"("provider":"simulator","source_lang":"zh","target_langs":["en"]},"compiled":{"ink":false,)"
              R"("signage":false},"default_booking_tab":"quick","edition":"lite","executive_meetings":false,)"
              R"("ink_enabled":false,"integrations_enabled":true,"live_transcription":false,"llm_config":{)"
              R"("api_key_hint":"","api_key_mismatch":false,"base_url":"https://api.deepseek.com",)"
              R"("effective_base_url":"https://api.deepseek.com","effective_model":"deepseek-chat",)"
              R"("env_api_key_configured":false,"has_api_key":false,"max_tool_steps":6,"model":"deepseek-chat",)"
              R"("provider":"deepseek"},"minutes_overdue_days":3,"monthly_digest_day":1,"open_api_enabled":true,)"
              R"("ruvodev_categories":["日常例会","项目评审","经营分析会","评标会议","培训交流","外部接待"],)"
              R"("ruvodev_minutes_enabled":false,"signage_enabled":false})");
}

TEST_F(ModuleRoutes, ASaveStoresTheWholeRecordAndAnswersThePage) {
    const int org = 9203;
    int user = 0;
    Console admin = admin_of(org, &user);
    // An empty object is a valid update. It changes no field, yet it writes the row and an audit
    // entry.
    auto empty = admin.send("PUT", "/api/settings/modules", json::object());
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.body, admin.get("/api/settings/modules").body);
    // Three columns joined without a separator: false, false, lite. The minutes column would
    // default to true in a new row, so the first value shows that the save writes the record's own
    // value and does not leave the column to the database.
    EXPECT_EQ(row_of(org, "ruvodev_minutes_enabled::text || signage_enabled::text || edition"), "falsefalselite")
        << "the first save writes the record's defaults, normalised";
    EXPECT_EQ(audit_of(org), "1:settings.modules/" + std::to_string(org));

    // The second category and the endpoint have blanks around them, the model address is blank,
    // and diarization and the source language are not given, so trimming, fallback and merging all
    // show in what is stored.
    auto saved = admin.send("PUT", "/api/settings/modules",
                            {{"edition", "enterprise"},
                             {"default_booking_tab", "advanced"},
                             {"ruvodev_categories", {"周会", " 评审 "}},
                             {"asr_config", {{"provider", "http_stream"}, {"endpoint", " https://asr.example.com/v1 "},
                                             {"api_key", "asr-key-0123456789"}, {"target_langs", {"de"}}}},
                             {"llm_config", {{"provider", "openai_compatible"}, {"base_url", ""}, {"model", "qwen-max"},
                                             {"api_key", "sk-llm-abcdefghij"}, {"max_tool_steps", 3}}}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    json p = saved.json();
    EXPECT_EQ(p["edition"], "enterprise");
    EXPECT_EQ(p["default_booking_tab"], "advanced");
    // The hint keeps the first three and the last four characters: "asr-key-0123456789" becomes
    // asr, four dots and 6789.
    EXPECT_EQ(p["asr_config"]["api_key_hint"], "asr••••6789");
    EXPECT_EQ(p["asr_config"]["has_api_key"], true);
    // The saved address is blank and the environment is emptied, so the default address applies.
    // The stored value stays blank, as the row below shows.
    EXPECT_EQ(p["llm_config"]["effective_base_url"], "https://api.deepseek.com");
    EXPECT_EQ(saved.body.find("asr-key-0123456789"), std::string::npos);

    // The stored forms: every key of the speech and language-model objects, and the keys sealed.
    EXPECT_EQ(row_of(org, "ruvodev_categories"), R"(["周会", "评审"])");
    // The sealed key is taken out with the jsonb minus operator and checked separately. PostgreSQL
    // prints jsonb keys by length first and then by bytes, which is why endpoint comes before
    // diarization.
    EXPECT_EQ(row_of(org, "asr_config - 'api_key'"),
              R"({"endpoint": "https://asr.example.com/v1", "provider": "http_stream", "diarization": true, )"
              R"("source_lang": "zh", "target_langs": ["de"]})");
    EXPECT_EQ(row_of(org, "llm_config - 'api_key'"),
              R"({"model": "qwen-max", "base_url": "", "provider": "openai_compatible", "max_tool_steps": 3})");
    // The tag is seven characters long, so the two prefixes joined give the tag twice.
    EXPECT_EQ(row_of(org, "left(asr_config->>'api_key', 7) || left(llm_config->>'api_key', 7)"), "enc:v2:enc:v2:");
    // The key has 17 characters and each takes two in the sealed text, on top of a fixed 64: 64 +
    // 34 = 98.
    EXPECT_EQ(row_of(org, "length(llm_config->>'api_key')"), std::to_string(64 + 2 * 17));
    EXPECT_EQ(audit_of(org), "2:settings.modules/" + std::to_string(org));

    // The mask sent back keeps the key; switches alone change the edition.
    std::string sealed = row_of(org, "llm_config->>'api_key'");
    // The value sent as the key is the hint for the stored one, as a page would hand it back. It
    // must be recognised as a mask, or the dots would be sealed in place of the real key.
    auto again = admin.send("PUT", "/api/settings/modules",
                            {{"live_transcription", true}, {"llm_config", {{"api_key", "sk-••••ghij"}}}});
    ASSERT_EQ(again.status, 200) << again.body;
    // The organisation was on enterprise, and switching live transcription on makes it
    // ai_enterprise although the update names no edition.
    EXPECT_EQ(again.json()["edition"], "ai_enterprise");
    // The sealed text itself is compared, so the stored value was left as it was.
    EXPECT_EQ(row_of(org, "llm_config->>'api_key'"), sealed);
}

TEST_F(ModuleRoutes, ARefusedSaveChangesNothing) {
    const int org = 9204;
    Console admin = admin_of(org);
    // An accepted save comes first, so that there is a row that a refused save could change.
    ASSERT_EQ(admin.send("PUT", "/api/settings/modules", {{"minutes_overdue_days", 5}}).status, 200);
    // The timestamp is part of the text, so a refused save that only touched updated_at would show
    // as well.
    std::string before = row_of(org, "updated_at::text || minutes_overdue_days::text || monthly_digest_day::text");
    std::string audit = audit_of(org);

    // The 6 is valid and comes with a 29 that is not. The update is refused as a whole, so the 5
    // stays.
    auto refused = admin.send("PUT", "/api/settings/modules", {{"minutes_overdue_days", 6}, {"monthly_digest_day", 29}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, error_body("月度汇总提醒日需在 1–28 号之间"));
    // A value that breaks a rule of the settings gives 400, while a body that does not fit the
    // fields' types gives 422. 300 does not fit the step count's range of 0 to 255, whereas a
    // value such as 50 is accepted and lowered to 10.
    EXPECT_EQ(admin.send("PUT", "/api/settings/modules", {{"llm_config", {{"max_tool_steps", 300}}}}).status, 422);
    EXPECT_EQ(admin.send("PUT", "/api/settings/modules", {{"advanced_booking", "yes"}}).status, 422);
    // Sent as text, because a json object cannot hold the same key twice.
    EXPECT_EQ(admin.send_text("PUT", "/api/settings/modules", R"({"edition":"lite","edition":"custom"})",
                              "application/json").status,
              422);
    EXPECT_EQ(admin.send_text("PUT", "/api/settings/modules", "{}", "text/plain").status, 415);
    EXPECT_EQ(row_of(org, "updated_at::text || minutes_overdue_days::text || monthly_digest_day::text"), before);
    EXPECT_EQ(audit_of(org), audit);
}

TEST_F(ModuleRoutes, TheSessionSeesASaveAtOnce) {
    const int org = 9205;
    Console admin = admin_of(org);
    // Asks the server anew on each call, so the calls before and after the save can be compared.
    auto capabilities = [&] { return admin.get("/api/session").json()["capabilities"]; };
    EXPECT_EQ(capabilities()["advanced_booking"], false);  // now cached for 5 s
    ASSERT_EQ(admin.send("PUT", "/api/settings/modules", {{"advanced_booking", true}, {"ai_assistant_enabled", true},
                                                          {"llm_config", {{"model", " glm-4 "}}}})
                  .status,
              200);
    // The call comes well within the 5 s, so the old false would come back if the save had left
    // the cache entry in place.
    json c = capabilities();
    EXPECT_EQ(c["advanced_booking"], true) << "the save dropped the organisation's cache entry";
    EXPECT_EQ(c["ai_assistant"], true);
    EXPECT_EQ(c["ai_configured"], false) << "no key stored or in the environment";
    // The model was sent with blanks around it and is trimmed. The assistant's switch and the
    // configured key are reported separately, so it can be on while ai_configured is false.
    EXPECT_EQ(c["ai_model"], "glm-4");
}

TEST_F(ModuleRoutes, ConcurrentSavesOfOneOrganisationAreAllKept) {
    const int org = 9206;
    Console admin = admin_of(org);
    // Each save changes one thing of its own; a save that merged into a record read before another
    // save committed would undo that other change.
    std::vector<json> saves = {
        {{"advanced_booking", true}},
        {{"ruvodev_minutes_enabled", true}},
        {{"live_transcription", true}},
        {{"ai_assistant_enabled", true}},
        {{"minutes_overdue_days", 17}},
        {{"monthly_digest_day", 21}},
        {{"ruvodev_categories", {"并发"}}},
        {{"asr_config", {{"endpoint", "https://asr.concurrent"}}}},
        {{"asr_config", {{"diarization", false}}}},
        {{"asr_config", {{"source_lang", "ja"}}}},
        {{"llm_config", {{"model", "concurrent-model"}}}},
        {{"llm_config", {{"max_tool_steps", 9}}}},
        {{"llm_config", {{"provider", "openai_compatible"}}}},
        {{"llm_config", {{"api_key", "sk-concurrent-key-1"}}}},
    };
    // The outcome depends on timing, so the race is run three times.
    for (int round = 0; round < 3; ++round) {
        // Deleting the row makes each round start with competing first saves, when there is no
        // settings row yet that a save could lock.
        exec("DELETE FROM ruvodev_native.org_module_config WHERE org_num = " + std::to_string(org));
        std::vector<std::thread> threads;
        // The vector gets its full size before the threads start, so each thread writes only its
        // own element and no lock is needed.
        std::vector<int> statuses(saves.size());
        // The index is captured by value, because the loop goes on changing it while the threads
        // run.
        for (std::size_t i = 0; i < saves.size(); ++i)
            threads.emplace_back([&, i] { statuses[i] = admin.send("PUT", "/api/settings/modules", saves[i]).status; });
        // All threads are joined before the first ASSERT. An early return with a running thread
        // would destroy a joinable std::thread, which ends the process.
        for (auto& t : threads) t.join();
        for (int s : statuses) ASSERT_EQ(s, 200);
        json p = admin.get("/api/settings/modules").json();
        EXPECT_EQ(p["advanced_booking"], true) << round;
        EXPECT_EQ(p["ruvodev_minutes_enabled"], true) << round;
        EXPECT_EQ(p["live_transcription"], true) << round;
        EXPECT_EQ(p["ai_assistant_enabled"], true) << round;
        EXPECT_EQ(p["minutes_overdue_days"], 17) << round;
        EXPECT_EQ(p["monthly_digest_day"], 21) << round;
        EXPECT_EQ(p["ruvodev_categories"], json({"并发"})) << round;
        // Three saves change the speech object and four the language-model object, so the merge
        // must keep single fields inside an object as well as whole columns.
        EXPECT_EQ(p["asr_config"]["endpoint"], "https://asr.concurrent") << round;
        EXPECT_EQ(p["asr_config"]["diarization"], false) << round;
        EXPECT_EQ(p["asr_config"]["source_lang"], "ja") << round;
        EXPECT_EQ(p["llm_config"]["model"], "concurrent-model") << round;
        EXPECT_EQ(p["llm_config"]["max_tool_steps"], 9) << round;
        EXPECT_EQ(p["llm_config"]["provider"], "openai_compatible") << round;
        EXPECT_EQ(p["llm_config"]["has_api_key"], true) << round;
    }
    // Deleting the settings row leaves the audit rows in place, so the three rounds of 14 saves
    // add up to 42.
    EXPECT_EQ(audit_of(org), std::to_string(3 * saves.size()) + ":settings.modules/" + std::to_string(org));
}

}  // namespace
}  // namespace tessaro::testing
