// The two connectivity tests through the real server against fake outside services on the loopback:
// what each sends (addresses, the key in its header, the proxy), how each reads the answers, and that
// the stored or environment key never goes to an address that only the request named.
#include <gtest/gtest.h>

#include <regex>

#include "fakes/fake_language_model.hpp"
#include "fakes/fake_speech_engine.hpp"
#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each key text is unlike the keys saved by the tests, so an Authorization header shows which
// source supplied it.
constexpr const char* kEnvDeepseekKey = "sk-env-deepseek-000111";
constexpr const char* kEnvKeltraKey = "env-keltra-key-222333";

// No key, endpoint or proxy of the machine reaches these servers unless the suite sets one.
EnvOverrides clean_environment() {
    EnvOverrides env;
    // Proxy variables are listed in both spellings because names are case sensitive on POSIX
    // systems. A test that wants one of these variables assigns over its nullopt entry after
    // calling this function.
    for (const char* name : {"DEEPSEEK_API_KEY", "LLM_API_KEY", "OPENAI_API_KEY", "LLM_BASE_URL", "KELTRA_ENDPOINT",
                             "KELTRA_API_KEY", "KELTRA_USE_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env[name] = std::nullopt;
    return env;
}

// One server with a bare environment serves most tests; a test that needs variables starts its own
// on the same database. Settings are saved per organisation, so every test takes organisation
// numbers of its own, and what one saves does not reach another.
class Probes : public DatabaseTest {
protected:
    // The raw pointer takes over ownership from release(), and TearDownTestSuite gives it back
    // with delete.
    static void SetUpTestSuite() { plain_ = ServerProcess::start(db().url(), {.env = clean_environment()}).release(); }
    static void TearDownTestSuite() { delete plain_; }

    // Role, account and session are inserted in this order because each needs the id of the one
    // before. The username is built from the organisation number (9301 gives "probe9301"), so a
    // number used twice would insert the same name twice.
    static Console admin_on(const ServerProcess& server, int org) {
        int role = insert_role(db(), {.org_num = org, .rules = "33", .scope = 2});
        int id = insert_account(db(), {.org_num = org, .username = "probe" + std::to_string(org), .role_id = role});
        return Console(server.client(), insert_session(db(), id));
    }
    // A failed ASSERT here returns only from this helper; the calling test records the failure and
    // carries on with its next line.
    static void save(const Console& admin, const json& body) {
        auto r = admin.send("PUT", "/api/settings/modules", body);
        ASSERT_EQ(r.status, 200) << r.body;
    }
    // The body is an empty object, so the address and key under test come from the saved settings
    // or the server's environment.
    static HttpResult test_asr(const Console& admin) {
        return admin.send("POST", "/api/settings/modules/test-asr", json::object());
    }
    // Without a content type the saved settings are tested.
    static HttpResult test_llm(const Console& admin) {
        return admin.send_text("POST", "/api/settings/modules/test-llm", "", "");
    }
    static HttpResult test_llm(const Console& admin, const json& body) {
        return admin.send("POST", "/api/settings/modules/test-llm", body);
    }
    // The latency in a message, replaced so that a message can be compared whole.
    static std::string without_latency(const std::string& message) {
        // The $ ties the match to the end: "... · 37 ms" becomes "... · N ms", while numbers
        // earlier in the text, such as an HTTP status, stay. A message without a latency comes
        // back unchanged.
        return std::regex_replace(message, std::regex("[0-9]+ ms$"), "N ms");
    }
    static inline ServerProcess* plain_ = nullptr;
};

TEST_F(Probes, TheSpeechTestReadsTheEngineAndSendsItsKeyOnlyWithTheKeyedRequests) {
    Console admin = admin_on(*plain_, 9301);
    // Nothing is saved for this organisation yet and the environment names no endpoint, so both
    // sources are empty.
    EXPECT_EQ(test_asr(admin).body, error_body("请先填写外部语音引擎地址（或在后端配置 KELTRA_ENDPOINT）"));
    // An endpoint of spaces can be saved, but the test then treats it as missing.
    save(admin, {{"asr_config", {{"endpoint", "   "}}}});
    EXPECT_EQ(test_asr(admin).status, 400);

    FakeSpeechEngine engine({.key = "asr-stored-key-42"});
    // The endpoint carries a path and a trailing slash, yet the requests are expected at /readyz
    // and /v1/version, so the server has to go back to the root of the address before adding its
    // own paths.
    save(admin, {{"asr_config", {{"provider", "webhook"}, {"endpoint", engine.endpoint("/v1/transcribe/")},
                                 {"api_key", "asr-stored-key-42"}}}});
    auto ok = test_asr(admin);
    ASSERT_EQ(ok.status, 200) << ok.body;
    json a = ok.json();
    EXPECT_EQ(a["ok"], true);
    EXPECT_EQ(a["provider"], "webhook");
    EXPECT_EQ(a["engine"], "keltra");
    EXPECT_EQ(a["version"], "2.4.1");
    EXPECT_EQ(a["git_sha"], "9f8e7d6c5b4a3210");
    EXPECT_EQ(a["model"], "whisper-large-v3");
    EXPECT_EQ(a["diarization_backend"], "pyannote");
    EXPECT_EQ(a["mt_model"], "nllb-600m");
    EXPECT_EQ(a["mt_reachable"], true);
    EXPECT_TRUE(a["latency_ms"].is_number_integer());
    // The message shortens the git hash to its first eight characters (9f8e7d6c5b4a3210 becomes
    // 9f8e7d6c), whereas the git_sha field above keeps all sixteen.
    EXPECT_EQ(without_latency(a["message"]),
              "keltra v2.4.1 (9f8e7d6c) 就绪 · 识别 whisper-large-v3 · 声纹分离 pyannote · 翻译 nllb-600m（在线） · N ms");
    // A nullopt entry stands for a request without the header. Comparing the whole list also fixes
    // the number of requests to the route at one.
    EXPECT_EQ(engine.authorizations("/readyz"), std::vector<std::optional<std::string>>{std::nullopt})
        << "the readiness probe goes without credentials";
    EXPECT_EQ(engine.authorizations("/v1/version"),
              std::vector<std::optional<std::string>>{"Bearer asr-stored-key-42"});
    // The key must not be echoed anywhere in the answer to the browser.
    EXPECT_EQ(ok.body.find("asr-stored-key-42"), std::string::npos);
}

// A case scripts a fresh engine and gives the outcome expected from it. The status decides how the
// answer is read: at 200 as the message of a JSON body, otherwise as the text of an error body
// compared whole.
struct SpeechCase {
    const char* story;
    std::function<void(FakeSpeechEngine&)> script;
    int status;
    std::string answer;  // the error text, or the message of a success (latency as N)
};

TEST_F(Probes, TheSpeechTestReportsWhatFailed) {
    Console admin = admin_on(*plain_, 9302);
    std::vector<SpeechCase> cases = {
        {"a plain-text readiness answer counts as an empty object",
         [](FakeSpeechEngine& e) {
             // Without fields to read, the message drops the version and hash and falls back to
             // "ASR" as the model name. The translation part comes from the version answer alone.
             e.readyz(FakeAnswer::text(200, "OK"));
             e.version(FakeAnswer::json(200, {{"mt_sidecar", {{"model", "m2m"}, {"reachable", false}}}}));
         },
         200, "keltra 就绪 · 识别 ASR · 翻译 m2m（离线） · N ms"},
        {"a failing version request leaves the side-car out",
         [](FakeSpeechEngine& e) {
             // A hash shorter than eight characters is shown whole, and a model that is a number
             // is replaced by "ASR" just like a missing one.
             e.readyz(FakeAnswer::json(200, {{"ready", true}, {"git_sha", "abc12"}, {"model", 7}}));
             // A 500 here costs only the translation part and the test still succeeds, unlike the
             // refused key and the broken connection further down, which turn it into a 502.
             e.version(FakeAnswer::text(500, "boom"));
         },
         200, "keltra (abc12) 就绪 · 识别 ASR · N ms"},
        {"an engine still loading",
         [](FakeSpeechEngine& e) { e.readyz(FakeAnswer::json(200, {{"ready", false}})); }, 502,
         "外部语音引擎尚未就绪（ready=false），请等待模型加载完成"},
        {"a version request refused for its key",
         [](FakeSpeechEngine& e) { e.version(FakeAnswer::json(403, {{"detail", "no"}})); }, 502,
         "外部语音引擎业务密钥鉴权失败（HTTP 401），请检查 API Key 或后端环境变量 KELTRA_API_KEY"},
        {"a version request that breaks off", [](FakeSpeechEngine& e) { e.version(FakeAnswer::close()); }, 502,
         "引擎 /readyz 已响应，但调用 /v1/version 失败"},
        {"no readiness route but a healthy engine",
         [](FakeSpeechEngine& e) { e.readyz(FakeAnswer::text(404, "no")); }, 200, "外部引擎连接正常（HTTP 200）"},
        {"health refused for its key",
         [](FakeSpeechEngine& e) {
             // A 503 from the readiness route does not end the test; the health route is asked
             // next and its answer decides.
             e.readyz(FakeAnswer::text(503, "down"));
             e.health(FakeAnswer::text(403, "no"));
         },
         502, "外部语音引擎鉴权失败，请检查 API Key"},
        {"health failing otherwise",
         [](FakeSpeechEngine& e) {
             // A readiness connection that breaks off leads to the health route as well, so the
             // engine is called unhealthy here and not unreachable.
             e.readyz(FakeAnswer::close());
             e.health(FakeAnswer::text(500, "down"));
         },
         502, "外部语音引擎健康检查未通过"},
        {"nothing answers",
         [](FakeSpeechEngine& e) {
             // Both routes have to break off before the engine is reported as unreachable.
             e.readyz(FakeAnswer::close());
             e.health(FakeAnswer::close());
         },
         502, "无法连接外部语音引擎，请检查地址与网络连通性"},
    };
    for (const auto& c : cases) {
        // A new engine for each case keeps scripted answers from carrying over, and its address
        // has to be saved again before the test runs.
        FakeSpeechEngine engine;
        c.script(engine);
        save(admin, {{"asr_config", {{"endpoint", engine.endpoint()}}}});
        auto r = test_asr(admin);
        EXPECT_EQ(r.status, c.status) << c.story << ": " << r.body;
        if (c.status == 200)
            EXPECT_EQ(without_latency(r.json()["message"]), c.answer) << c.story;
        else
            EXPECT_EQ(r.body, error_body(c.answer)) << c.story;
    }
}

TEST_F(Probes, WebSocketEndpointsAreCheckedOnlyForTheirForm) {
    Console admin = admin_on(*plain_, 9303);
    FakeSpeechEngine engine;
    std::string hostport = engine.endpoint().substr(std::string("http://").size());
    save(admin, {{"asr_config", {{"endpoint", "wss://" + hostport}}}});
    auto ws = test_asr(admin);
    ASSERT_EQ(ws.status, 200) << ws.body;
    // The body is compared as text, including a latency of exactly 0, since no request is timed.
    // No provider was saved, and the answer names "simulator".
    EXPECT_EQ(ws.body, R"({"latency_ms":0,"message":"WebSocket 引擎地址格式有效，将在会议开启转写时建立流式会话",)"
                       R"("ok":true,"provider":"simulator"})");
    // The save refuses such a scheme; an older row may still hold one.
    exec("INSERT INTO ruvodev_native.org_module_config (org_num, asr_config) VALUES (9313, jsonb_build_object('endpoint', " +
         sql_text("WSS://" + hostport) + "))");
    EXPECT_EQ(test_asr(admin_on(*plain_, 9313)).body, error_body("无法连接外部语音引擎，请检查地址与网络连通性"))
        << "an upper-case scheme is no WebSocket address and cannot be sent";
    // Both the lower-case and the upper-case address lead to this engine, so a count of zero
    // covers the two tests together.
    EXPECT_EQ(engine.request_count(), 0u);
}

TEST_F(Probes, AStoredKeyThatNoLongerOpensIsNotSent) {
    Console admin = admin_on(*plain_, 9304);
    FakeSpeechEngine engine;
    // A sealed text is stored as it is given; this one opens under no key of the server.
    std::string unreadable = "enc:v2:" + std::string(24, '0') + ":" + std::string(40, '0');
    save(admin, {{"asr_config", {{"endpoint", engine.endpoint()}, {"api_key", unreadable}}}});
    // An unreadable key does not fail the test: the version request goes out without an
    // Authorization header, not with the sealed text in it.
    ASSERT_EQ(test_asr(admin).status, 200);
    EXPECT_EQ(engine.authorizations("/v1/version"), std::vector<std::optional<std::string>>{std::nullopt});
    // The settings answer carries a flag for the unreadable key, which the successful test alone
    // would not reveal.
    EXPECT_EQ(admin.get("/api/settings/modules").json()["asr_config"]["api_key_mismatch"], true);
}

TEST_F(Probes, TheSpeechTestFallsBackToTheEnvironmentAndTakesAProxyOnlyWhenAsked) {
    FakeSpeechEngine engine({.key = kEnvKeltraKey});
    FakeServer proxy;
    EnvOverrides env = clean_environment();
    // The spaces around the address check that the variable is trimmed before use.
    env["KELTRA_ENDPOINT"] = " " + engine.endpoint() + " ";
    env["KELTRA_API_KEY"] = kEnvKeltraKey;
    // Both proxy variables are set in every round, so KELTRA_USE_PROXY alone decides whether the
    // proxy is used.
    env["HTTP_PROXY"] = proxy.base_url();
    env["HTTPS_PROXY"] = proxy.base_url();
    int org = 9320;
    // " YES " counts as a yes despite its spaces and capitals. "on", "enabled" and an unset
    // variable all mean a direct connection.
    for (const char* use_proxy : std::vector<const char*>{" YES ", "on", "enabled", nullptr}) {
        // The copy keeps one round's value out of the next. For nullptr the nullopt entry from
        // clean_environment stays in place.
        EnvOverrides with = env;
        if (use_proxy) with["KELTRA_USE_PROXY"] = use_proxy;
        auto server = ServerProcess::start(db().url(), {.env = with});
        // Organisations 9321 to 9324 have no saved settings, which is what makes the server fall
        // back to its environment.
        Console admin = admin_on(*server, ++org);
        // The proxy lives through all rounds, so each round counts the difference. A proxied test
        // adds two requests, one for /readyz and one for /v1/version.
        std::size_t proxied = proxy.requests().size();
        auto r = test_asr(admin);
        ASSERT_EQ(r.status, 200) << r.body;
        // The first round is the proxied one and the engine must already have seen the key by
        // then, so the proxy has to pass requests on.
        EXPECT_EQ(engine.authorizations("/v1/version").back(), "Bearer " + std::string(kEnvKeltraKey));
        bool yes = use_proxy && std::string(use_proxy) == " YES ";
        EXPECT_EQ(proxy.requests().size() - proxied, yes ? 2u : 0u) << (use_proxy ? use_proxy : "unset");
        // A client sends a plain HTTP proxy the full URL as the request target, not just the path.
        if (yes) EXPECT_EQ(proxy.requests().back().target, engine.endpoint("/v1/version"));
    }
}

TEST_F(Probes, TheLanguageModelTestSendsOneSmallCompletion) {
    Console admin = admin_on(*plain_, 9306);
    EXPECT_EQ(test_llm(admin).body, error_body("请先填写大模型 API Key"));
    FakeLanguageModel model;
    save(admin, {{"llm_config", {{"base_url", model.base_url() + "/v1/"}, {"model", "deepseek-reasoner"},
                                 {"api_key", "sk-fake-model-key"}}}});
    auto r = test_llm(admin);
    ASSERT_EQ(r.status, 200) << r.body;
    json a = r.json();
    EXPECT_EQ(a["ok"], true);
    // The saved model "deepseek-reasoner" goes out in the request, but the answer reports the name
    // found in the service's reply.
    EXPECT_EQ(a["model"], "deepseek-chat-2025") << "the model the service names";
    EXPECT_EQ(without_latency(a["message"]), "大模型连通成功 · deepseek-chat-2025 · N ms");
    auto calls = model.calls();
    ASSERT_EQ(calls.size(), 1u);
    const FakeRequest& sent = calls[0];
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-fake-model-key");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The whole body is compared, so an added field would fail too. The limit of four tokens keeps
    // the probe small, and without streaming the reply is a single document.
    EXPECT_EQ(sent.json(), json({{"model", "deepseek-reasoner"},
                                 {"messages", {{{"role", "user"}, {"content", "ping"}}}},
                                 {"max_tokens", 4},
                                 {"stream", false}}));
    EXPECT_EQ(r.body.find("sk-fake-model-key"), std::string::npos);

    // Blank values count as not given.
    ASSERT_EQ(test_llm(admin, {{"base_url", "  "}, {"model", " "}, {"api_key", "  "}}).status, 200);
    // The blank model gives way to the saved one; a success alone would not show which name was
    // sent.
    EXPECT_EQ(model.calls().back().json()["model"], "deepseek-reasoner");
    EXPECT_EQ(test_llm(admin, {{"base_url", "ftp://x"}}).body, error_body("大模型 API 地址须以 http:// 或 https:// 开头"));
    // An empty content type with an empty body is accepted, but a declared type other than JSON is
    // refused even when the body would parse.
    EXPECT_EQ(admin.send_text("POST", "/api/settings/modules/test-llm", "{}", "text/plain").status, 415);
    // A value of the wrong type is an invalid request and is not treated like a blank one.
    EXPECT_EQ(test_llm(admin, {{"model", 5}}).status, 422);
}

struct LlmCase {
    const char* story;
    FakeAnswer answer;
    int status;
    // Only the fields listed here are checked, so a case can leave some out, as the success that
    // is not JSON does with its message.
    json expected;  // the answer's "ok", "model" and "message", or the error text
};

TEST_F(Probes, TheLanguageModelTestReadsEveryKindOfAnswer) {
    Console admin = admin_on(*plain_, 9307);
    FakeLanguageModel model;
    // A service that answers with an error gives status 200 with "ok" false. Only a refused key
    // and a broken connection become a 502, and 401 and 403 share one text.
    std::vector<LlmCase> cases = {
        {"a model that is not a text", FakeAnswer::json(200, {{"model", 12}}), 200,
         {{"ok", true}, {"model", "m-sent"}, {"message", "大模型连通成功 · m-sent · N ms"}}},
        {"a success that is not JSON", FakeAnswer::text(200, "pong"), 200, {{"ok", true}, {"model", "m-sent"}}},
        {"a service error with its words", FakeLanguageModel::error(500, "model overloaded"), 200,
         {{"ok", false}, {"model", "m-sent"}, {"message", "连接失败（HTTP 500）：model overloaded"}}},
        {"a page that is not JSON", FakeAnswer::text(404, "<html>nope</html>", "text/html"), 200,
         {{"ok", false}, {"message", "连接失败（HTTP 404）：上游模型返回错误"}}},
        {"an error without a message", FakeAnswer::json(429, {{"error", "slow down"}}), 200,
         {{"ok", false}, {"message", "连接失败（HTTP 429）：上游模型返回错误"}}},
        {"a refused key", FakeLanguageModel::error(401, "bad key"), 502, "大模型 API Key 鉴权失败（HTTP 401），请核对密钥"},
        {"a forbidden key", FakeLanguageModel::error(403, "forbidden"), 502,
         "大模型 API Key 鉴权失败（HTTP 401），请核对密钥"},
        {"a connection that breaks off", FakeAnswer::close(), 502, "无法连接大模型 API，请检查地址与服务器外网连通性"},
    };
    for (const auto& c : cases) {
        model.answer(c.answer);
        // Address, model and key all come from the request, so no case depends on saved settings.
        auto r = test_llm(admin, {{"base_url", model.base_url()}, {"model", "m-sent"}, {"api_key", "sk-given"}});
        ASSERT_EQ(r.status, c.status) << c.story << ": " << r.body;
        if (c.status != 200) {
            EXPECT_EQ(r.body, error_body(c.expected.get<std::string>())) << c.story;
            continue;
        }
        json a = r.json();
        EXPECT_TRUE(a["latency_ms"].is_number_integer()) << c.story;
        // Failure messages carry no latency and pass through the replacement unchanged, so one
        // comparison serves both kinds.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(key == "message" ? json(without_latency(a[key])) : a[key], value) << c.story << ": " << key;
    }

    // The masked form of a key is sent as it is, and the service refuses it.
    FakeLanguageModel strict;
    // A key is saved first, so the refusal below shows that the masked text was not swapped for
    // the saved key.
    save(admin, {{"llm_config", {{"base_url", strict.base_url()}, {"api_key", "sk-fake-model-key"}}}});
    EXPECT_EQ(test_llm(admin, {{"api_key", "sk-••••-key"}}).body, error_body("大模型 API Key 鉴权失败（HTTP 401），请核对密钥"));
    EXPECT_EQ(strict.calls().back().header("Authorization"), "Bearer sk-••••-key");
}

TEST_F(Probes, ALanguageModelThatAnswersAfterFifteenSecondsIsUnreachable) {
    Console admin = admin_on(*plain_, 9308);
    FakeLanguageModel slow;
    // Sixteen seconds is just past the limit, so a server that waited longer would receive this
    // completion and report success.
    slow.answer(slow.completion().after(16s));
    auto started = std::chrono::steady_clock::now();
    auto r = test_llm(admin, {{"base_url", slow.base_url()}, {"api_key", "sk-fake-model-key"}});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.body, error_body("无法连接大模型 API，请检查地址与服务器外网连通性"));
    // The error text is the same for a connection that fails at once, so the lower bound proves
    // that the server really waited. The upper bound leaves room for a slow machine but not for a
    // second full wait.
    EXPECT_GE(took, 14s);
    EXPECT_LT(took, 20s);
}

TEST_F(Probes, StoredAndEnvironmentKeysGoOnlyToTheirOwnAddress) {
    // Each source of keys has a host of its own, so the recorded headers show which key went
    // where.
    FakeLanguageModel stored_host({.key = "sk-stored-key-777"});
    FakeLanguageModel env_host({.key = kEnvDeepseekKey});
    FakeLanguageModel other_host;  // an address that only the request names
    EnvOverrides env = clean_environment();
    env["DEEPSEEK_API_KEY"] = kEnvDeepseekKey;
    env["LLM_BASE_URL"] = env_host.base_url();
    auto server = ServerProcess::start(db().url(), {.env = env});

    // The environment's key with the environment's address.
    Console by_env = admin_on(*server, 9309);
    save(by_env, {{"llm_config", {{"provider", "openai_compatible"}, {"base_url", ""}}}});
    ASSERT_EQ(test_llm(by_env).status, 200);
    EXPECT_EQ(env_host.authorizations(), std::vector<std::string>{"Bearer " + std::string(kEnvDeepseekKey)});
    EXPECT_EQ(test_llm(by_env, {{"base_url", other_host.base_url()}}).body, error_body("请先填写大模型 API Key"))
        << "the environment's key does not follow an address of the request";

    // The stored key with the stored address, also when the request names that address itself.
    Console by_store = admin_on(*server, 9310);
    save(by_store, {{"llm_config", {{"base_url", stored_host.base_url() + "/v1/"}, {"api_key", "sk-stored-key-777"}}}});
    ASSERT_EQ(test_llm(by_store).status, 200);
    // The same address is written with spaces, the full completion path and a trailing slash,
    // while the stored one ends in /v1/. Both must count as equal, so they have to be compared in
    // a normalised form.
    ASSERT_EQ(test_llm(by_store, {{"base_url", " " + stored_host.base_url() + "/v1/chat/completions/ "}}).status, 200);
    EXPECT_EQ(stored_host.authorizations(), std::vector<std::string>(2, "Bearer sk-stored-key-777"));
    // A blank key counts as not given. The stored key and the environment's key both exist here,
    // yet neither is used for the foreign address and the test stops with the missing-key error.
    EXPECT_EQ(test_llm(by_store, {{"base_url", other_host.base_url()}, {"api_key", " "}}).body,
              error_body("请先填写大模型 API Key"));
    // This has to be checked before the next call, which reaches the same host with its own key.
    EXPECT_TRUE(other_host.server().requests().empty()) << "no key went to the request's address";

    // A key of the same request goes there.
    auto own = test_llm(by_store, {{"base_url", other_host.base_url()}, {"api_key", "sk-fake-model-key"}});
    ASSERT_EQ(own.status, 200) << own.body;
    EXPECT_EQ(other_host.authorizations(), std::vector<std::string>{"Bearer sk-fake-model-key"});
    // The totals are still those from before the last call: two for the stored address and one for
    // the environment's.
    EXPECT_EQ(stored_host.authorizations().size(), 2u);
    EXPECT_EQ(env_host.authorizations().size(), 1u);
}

TEST_F(Probes, TheLanguageModelTestUsesTheEnvironmentsProxy) {
    FakeLanguageModel model;
    FakeServer proxy;
    EnvOverrides env = clean_environment();
    // This variable is enough by itself; the language model test needs no switch like the
    // KELTRA_USE_PROXY of the speech test.
    env["HTTP_PROXY"] = proxy.base_url();
    auto server = ServerProcess::start(db().url(), {.env = env});
    Console admin = admin_on(*server, 9311);
    auto r = test_llm(admin, {{"base_url", model.base_url()}, {"api_key", "sk-fake-model-key"}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(proxy.requests().size(), 1u);
    // The address given has no path, so the server adds /v1/chat/completions itself, and the proxy
    // sees the full URL.
    EXPECT_EQ(proxy.requests()[0].target, model.base_url() + "/v1/chat/completions");
    // One request at the proxy and one at the model mean that the call was passed on and not also
    // sent directly.
    EXPECT_EQ(model.calls().size(), 1u);
}

}  // namespace
}  // namespace tessaro::testing
