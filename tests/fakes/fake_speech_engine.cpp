/*
 * Answers three GET paths under a configurable base path from a loopback server. The readiness
 * answer is fixed and asks for no key, while the other two pass through one key check each time a
 * request comes. Scripting a path replaces its entry on the server, key check included. What a
 * test reads back comes from the server's own records.
 */
#include "fakes/fake_speech_engine.hpp"

namespace tessaro::testing {

FakeSpeechEngine::FakeSpeechEngine(Options options) : options_(std::move(options)) {
    server_.on("GET", options_.base_path + "/readyz", FakeAnswer::json(200, ready_body()));
    server_.on("GET", options_.base_path + "/v1/version",
               [this](const FakeRequest& r) { return keyed(r, version_body()); });
    server_.on("GET", options_.base_path + "/health",
               [this](const FakeRequest& r) { return keyed(r, nlohmann::json{{"status", "ok"}}); });
}

std::string FakeSpeechEngine::endpoint(std::string_view suffix) const {
    return server_.base_url() + options_.base_path + std::string(suffix);
}

void FakeSpeechEngine::readyz(FakeAnswer answer) { server_.on("GET", options_.base_path + "/readyz", std::move(answer)); }
void FakeSpeechEngine::version(FakeAnswer answer) {
    server_.on("GET", options_.base_path + "/v1/version", std::move(answer));
}
void FakeSpeechEngine::health(FakeAnswer answer) { server_.on("GET", options_.base_path + "/health", std::move(answer)); }

std::vector<std::optional<std::string>> FakeSpeechEngine::authorizations(std::string_view path) const {
    std::vector<std::optional<std::string>> out;
    // header() gives "" both for an absent header and for an empty one, so has_header() is asked
    // first to keep the two apart.
    for (const auto& r : server_.requests_to("GET", options_.base_path + std::string(path)))
        out.push_back(r.has_header("Authorization") ? std::optional<std::string>(r.header("Authorization"))
                                                    : std::nullopt);
    return out;
}

nlohmann::json FakeSpeechEngine::ready_body() {
    return {{"ready", true},           {"engine", "keltra"},  {"version", "2.4.1"},
            {"git_sha", "9f8e7d6c5b4a3210"}, {"model", "whisper-large-v3"}, {"diarization_backend", "pyannote"}};
}

nlohmann::json FakeSpeechEngine::version_body() {
    return {{"version", "2.4.1"}, {"mt_sidecar", {{"model", "nllb-600m"}, {"reachable", true}}}};
}

FakeAnswer FakeSpeechEngine::keyed(const FakeRequest& request, const nlohmann::json& body) const {
    // An empty key turns the check off. Otherwise the whole value must match exactly: with the key
    // "k", "Bearer k" passes and "bearer k" is refused.
    if (!options_.key.empty() && request.header("Authorization") != "Bearer " + options_.key)
        return FakeAnswer::json(options_.refusal_status, {{"detail", "invalid api key"}});
    return FakeAnswer::json(200, body);
}

}  // namespace tessaro::testing
