/*
 * Tests the outside speech engine with the organisation's saved settings and turns the outcome
 * into a JSON summary or a specific error. The handler works out the endpoint and key in force,
 * answers at once for WebSocket addresses, and otherwise sends its requests through one Probe that
 * holds the client, base address, key and proxy choice. A successful readiness answer leads to the
 * version request, anything else to the health request, so a test sends at most two requests. The
 * small JSON helpers accept missing or mistyped members, so an odd answer from the engine yields
 * defaults instead of an exception.
 */
#include "org_modules/speech_probe.hpp"

#include <chrono>
#include <memory>

#include "core/auth/permissions.hpp"
#include "core/json.hpp"
#include "core/outbound/curl_client.hpp"
#include "core/text.hpp"
#include "org_modules/effective_values.hpp"
#include "org_modules/modules_cache.hpp"

namespace tessaro::org_modules {

namespace {

constexpr ApiError kNoEndpoint{400, "请先填写外部语音引擎地址（或在后端配置 KELTRA_ENDPOINT）"};
constexpr ApiError kNoClient{500, "无法初始化网络客户端"};
constexpr ApiError kNotReady{502, "外部语音引擎尚未就绪（ready=false），请等待模型加载完成"};
constexpr ApiError kVersionFailed{502, "引擎 /readyz 已响应，但调用 /v1/version 失败"};
constexpr ApiError kVersionRefusedKey{
    502, "外部语音引擎业务密钥鉴权失败（HTTP 401），请检查 API Key 或后端环境变量 KELTRA_API_KEY"};
constexpr ApiError kUnreachable{502, "无法连接外部语音引擎，请检查地址与网络连通性"};
constexpr ApiError kHealthRefusedKey{502, "外部语音引擎鉴权失败，请检查 API Key"};
constexpr ApiError kHealthFailed{502, "外部语音引擎健康检查未通过"};

// Applies to each request on its own, so a test with two slow requests can take about 12 seconds.
constexpr std::chrono::seconds kProbeTimeout{6};
constexpr std::string_view kWebSocketMessage = "WebSocket 引擎地址格式有效，将在会议开启转写时建立流式会话";
constexpr std::string_view kDot = " · ";

using Clock = std::chrono::steady_clock;

// Only "true", "yes" and "1" switch the proxy on, ignoring case and outer blanks; an unset
// variable or a word such as "on" means no proxy.
bool proxy_wanted(const OutsideServiceSettings& env) {
    if (!env.speech_use_proxy) return false;
    std::string word = text::to_lower_ascii(text::trim(*env.speech_use_proxy));
    return word == "true" || word == "yes" || word == "1";
}

// Borrows the client by reference, so the client's owner must outlive the probe.
struct Probe {
    outbound::Client& client;
    std::string base;
    std::string key;
    bool use_proxy;

    outbound::Result get(std::string_view path, bool with_key) const {
        outbound::Request r;
        r.method = "GET";
        r.url = base + std::string(path);
        // With an empty key the header is left out altogether, rather than sent as a bare "Bearer
        // ".
        if (with_key && !key.empty()) r.headers.emplace_back("Authorization", "Bearer " + key);
        r.connect_timeout = kProbeTimeout;
        r.total_timeout = kProbeTimeout;
        r.proxy.mode = use_proxy ? outbound::ProxyMode::Environment : outbound::ProxyMode::None;
        // For failed answers only the status is used here, so their bodies are not needed.
        r.read_body_of_failures = false;
        return client.send(r);
    }
};

// The body as a JSON object; anything else reads as an empty one.
Json object_of(const std::string& body) {
    // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
    // object and so becomes an empty one.
    Json j = Json::parse(body, nullptr, false);
    return j.is_object() ? j : Json::object();
}

// The member of an object, or none (also when the value is no object).
const Json* member_of(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// A member of another type counts as missing: a numeric version gives the fallback, not its
// digits.
std::string text_at(const Json& object, const char* key, std::string_view fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

std::int64_t whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The first `n` characters, never splitting one.
std::string first_chars(std::string_view s, std::size_t n) {
    // Here i is a byte offset that moves on by whole code points, so the cut falls between
    // characters; a shorter text is returned whole.
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) text::next_code_point(s, i);
    return std::string(s.substr(0, i));
}

Json short_answer(const std::string& provider, std::int64_t latency_ms, std::string message) {
    return Json{{"ok", true}, {"provider", provider}, {"latency_ms", latency_ms}, {"message", std::move(message)}};
}

Json ready_answer(const std::string& provider, const Json& ready, const Json& version, std::int64_t latency_ms) {
    std::string engine = text_at(ready, "engine", "keltra");
    std::string version_text = text_at(ready, "version", "");
    std::string git_sha = text_at(ready, "git_sha", "");
    std::string model = text_at(ready, "model", "ASR");
    std::string diarization = text_at(ready, "diarization_backend", "");
    // Each level may be missing, for instance when the version request failed; the translation
    // model is then empty and reachable is false.
    const Json* sidecar = member_of(version, "mt_sidecar");
    const Json* mt_model = sidecar ? member_of(*sidecar, "model") : nullptr;
    const Json* mt_up = sidecar ? member_of(*sidecar, "reachable") : nullptr;
    std::string mt = mt_model && mt_model->is_string() ? mt_model->get<std::string>() : "";
    // Only a JSON true counts; the string "true" reads as not reachable.
    bool reachable = mt_up && mt_up->is_boolean() && mt_up->get<bool>();

    // Optional parts are added only when present. Engine keltra, version 1.2, git_sha
    // 0123456789abcdef, no model and 37 ms give "keltra v1.2 (01234567) 就绪 · 识别 ASR · 37 ms".
    std::string line = engine;
    if (!version_text.empty()) line += " v" + version_text;
    if (!git_sha.empty()) line += " (" + first_chars(git_sha, 8) + ")";
    line += " 就绪 · 识别 " + model;
    if (!diarization.empty()) line += std::string(kDot) + "声纹分离 " + diarization;
    if (!mt.empty()) line += std::string(kDot) + "翻译 " + mt + "（" + (reachable ? "在线" : "离线") + "）";
    line += std::string(kDot) + std::to_string(latency_ms) + " ms";

    return Json{{"ok", true},
                {"provider", provider},
                {"latency_ms", latency_ms},
                {"engine", engine},
                {"version", version_text},
                {"git_sha", git_sha},
                {"model", model},
                {"diarization_backend", diarization},
                {"mt_model", mt},
                {"mt_reachable", reachable},
                {"message", std::move(line)}};
}

bool refused_key(int status) { return status == 401 || status == 403; }

}  // namespace

Result<http::Response> test_asr_endpoint(http::Request& req, const db::DbPool& pool, const Settings& settings) {
    TRY(auto who, auth::require_settings_permission(req, pool));
    // The test uses the saved settings, not values from the request; a save drops this cache
    // entry, so a later test loads the new ones.
    TRY(auto modules, get_org_modules_cached(pool, who.org_num));
    const AsrConfig& asr = modules.asr;
    std::string endpoint = speech_endpoint_from_env(asr.endpoint, settings.outside_services);
    std::string key = speech_api_key_from_env(asr.api_key, settings.outside_services);
    if (endpoint.empty()) return std::unexpected(kNoEndpoint);
    // Answered before a client is made: no connection is opened, and the latency of 0 is not a
    // measurement.
    if (endpoint.starts_with("ws://") || endpoint.starts_with("wss://"))
        return json_response(short_answer(asr.provider, 0, std::string(kWebSocketMessage)));

    // Started once, so the reported latency covers making the client and both requests. The steady
    // clock is not affected by changes to the system time.
    auto started = Clock::now();
    std::unique_ptr<outbound::Client> client = outbound::make_curl_client();
    if (!client) return std::unexpected(kNoClient);
    Probe probe{*client, normalize_speech_endpoint(endpoint).base, std::move(key),
                proxy_wanted(settings.outside_services)};

    auto ready = probe.get("/readyz", false);
    if (ready && ready->is_success()) {
        Json ready_object = object_of(ready->body);
        // Only an explicit false stops the test; an answer without "ready", or with another type
        // there, goes on.
        if (auto it = ready_object.find("ready"); it != ready_object.end() && it->is_boolean() && !it->get<bool>())
            return std::unexpected(kNotReady);
        auto version = probe.get("/v1/version", true);
        // No answer at all ends the test here, while an answer with a failing status goes on to
        // the next checks.
        if (!version) return std::unexpected(kVersionFailed);
        if (refused_key(version->status())) return std::unexpected(kVersionRefusedKey);
        // A failing status other than 401 or 403, such as 404, does not fail the test; the summary
        // then simply lacks the translation details.
        Json version_object = version->is_success() ? object_of(version->body) : Json::object();
        return json_response(ready_answer(asr.provider, ready_object, version_object, whole_ms(Clock::now() - started)));
    }

    // Reached when the readiness request got no answer or an unsuccessful one, so an engine
    // without that path can still pass.
    auto health = probe.get("/health", true);
    if (!health) return std::unexpected(kUnreachable);
    if (health->is_success())
        return json_response(short_answer(asr.provider, whole_ms(Clock::now() - started),
                                          "外部引擎连接正常（HTTP " + std::to_string(health->status()) + "）"));
    // A refused key gets its own message; other failing statuses share the general one below.
    if (refused_key(health->status())) return std::unexpected(kHealthRefusedKey);
    return std::unexpected(kHealthFailed);
}

}  // namespace tessaro::org_modules
