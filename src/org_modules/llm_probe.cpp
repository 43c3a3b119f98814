/*
 * Checks with one call that a language-model service answers. test_llm_endpoint merges the form's
 * values with the organisation's effective ones, settles the address, and only then chooses the
 * key, because the keys that may be used depend on that address. Failures before a status arrives,
 * and a refused key, end as an error; other statuses become a JSON answer whose "ok" tells the
 * outcome.
 */
#include "org_modules/llm_probe.hpp"

#include <chrono>
#include <memory>
#include <optional>

#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/outbound/curl_client.hpp"
#include "core/text.hpp"
#include "org_modules/effective_values.hpp"
#include "org_modules/modules_cache.hpp"

namespace tessaro::org_modules {

namespace {

constexpr ApiError kBadBaseUrl{400, "大模型 API 地址须以 http:// 或 https:// 开头"};
constexpr ApiError kNoKey{400, "请先填写大模型 API Key"};
constexpr ApiError kNoClient{500, "无法初始化网络客户端"};
constexpr ApiError kUnreachable{502, "无法连接大模型 API，请检查地址与服务器外网连通性"};
constexpr ApiError kKeyRefused{502, "大模型 API Key 鉴权失败（HTTP 401），请核对密钥"};

constexpr std::chrono::seconds kConnectTimeout{12};
constexpr std::chrono::seconds kTotalTimeout{15};
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

using Clock = std::chrono::steady_clock;

struct TestLlmInput {
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::string> api_key;
    TESSARO_FIELDS(TestLlmInput, base_url, model, api_key)
};

// The value typed into the form when it is not blank, trimmed.
std::optional<std::string> given(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string t = text::trimmed(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

// The body is optional: without a content type the saved settings are tested.
Result<TestLlmInput> read_input(const http::Request& req) {
    if (!req.headers.contains("content-type")) return TestLlmInput{};
    return http::read_json<TestLlmInput>(req);
}

// Streaming is off so that the answer is one JSON document, as answered_model expects; four tokens
// keep the reply short.
std::string request_body(const std::string& model) {
    return dump_json(Json{{"model", model},
                          {"messages", Json::array({Json{{"role", "user"}, {"content", "ping"}}})},
                          {"max_tokens", 4},
                          {"stream", false}});
}

// The service's own words at "/error/message", else the generic text.
std::string service_error_text(const std::string& body) {
    // With exceptions turned off, an empty, cut or non-JSON body parses to a discarded value,
    // which is no object and so ends in the generic text.
    Json j = Json::parse(body, nullptr, false);
    if (j.is_object())
        if (auto e = j.find("error"); e != j.end() && e->is_object())
            if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
    return "上游模型返回错误";
}

std::optional<std::string> answered_model(const std::string& body) {
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("model");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string chat_completions_url(std::string_view base_url) {
    std::string_view t = text::trim(base_url);
    while (t.ends_with('/')) t.remove_suffix(1);
    std::string url(t);
    // Tested first, or a full address would get the path twice. Otherwise "h/v3/" becomes
    // "h/v3/chat/completions" and "h" becomes "h/v1/chat/completions".
    if (t.ends_with("/chat/completions")) return url;
    for (std::string_view version : {"/v1", "/v2", "/v3", "/v4"})
        if (t.ends_with(version)) return url + "/chat/completions";
    return url + "/v1/chat/completions";
}

Result<http::Response> test_llm_endpoint(http::Request& req, const db::DbPool& pool, const Settings& settings) {
    // The permission comes before the body is read, and its org_num decides whose settings are
    // used; the request's input has no field for another organisation.
    TRY(auto who, auth::require_settings_permission(req, pool));
    TRY(auto input, read_input(req));
    TRY(auto modules, get_org_modules_cached(pool, who.org_num));
    const LlmConfig& llm = modules.llm;

    std::string effective_base = effective_llm_base_url(llm, settings.outside_services);
    std::string base = given(input.base_url).value_or(effective_base);
    // The test is case-sensitive and also covers the effective base, so a stored address without a
    // scheme is refused here too.
    if (!base.starts_with("http://") && !base.starts_with("https://")) return std::unexpected(kBadBaseUrl);
    std::string model = given(input.model).value_or(effective_llm_model(llm.model));
    // Full addresses are compared below, not bases, so "h", "h/" and "h/v1" count as the same
    // destination, while "h/v2" does not and needs its own key.
    std::string url = chat_completions_url(base);
    // The stored and the environment's keys go only where the settings send them.
    bool effective_address = url == chat_completions_url(effective_base);
    std::string key = given(input.api_key).value_or(
        effective_address ? effective_llm_api_key(llm.api_key, settings.language_model_keys) : std::string());
    // Also reached when keys are configured but the address is not the effective one.
    if (key.empty()) return std::unexpected(kNoKey);

    // Taken before the client is made, so the latency covers set-up, connection and the wait for
    // the head, but not the reading of the body.
    auto started = Clock::now();
    std::unique_ptr<outbound::Client> client = outbound::make_curl_client();
    if (!client) return std::unexpected(kNoClient);
    outbound::Request call;
    call.method = "POST";
    call.url = url;
    call.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    call.body = request_body(model);
    call.connect_timeout = kConnectTimeout;
    call.total_timeout = kTotalTimeout;
    call.max_body_bytes = kMaxAnswerBytes;
    auto sent = client->send(call);

    // An answer whose body could not be read in time still counts by its head.
    std::optional<outbound::ResponseHead> head;
    // Stays empty when only the head arrived; the parsers below then yield their fallbacks, and
    // the status still decides the answer.
    std::string body;
    if (sent) {
        head = sent->head;
        body = std::move(sent->body);
    } else if (sent.error().head) {
        head = sent.error().head;
    }
    if (!head) return std::unexpected(kUnreachable);
    auto latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(head->received_at - started).count();
    int status = head->status;
    if (status == 401 || status == 403) return std::unexpected(kKeyRefused);
    if (status >= 200 && status <= 299) {
        // A 2xx status alone means success. The service may name a different model from the one
        // requested, and then its name is shown.
        std::string shown = answered_model(body).value_or(model);
        return json_response(Json{{"ok", true},
                                  {"latency_ms", latency_ms},
                                  {"model", shown},
                                  {"message", "大模型连通成功 · " + shown + " · " + std::to_string(latency_ms) + " ms"}});
    }
    return json_response(Json{{"ok", false},
                              {"latency_ms", latency_ms},
                              {"model", model},
                              {"message", "连接失败（HTTP " + std::to_string(status) + "）：" + service_error_text(body)}});
}

}  // namespace tessaro::org_modules
