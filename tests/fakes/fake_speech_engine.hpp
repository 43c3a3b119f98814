#pragma once
// A fake outside speech engine on the loopback, answering the three requests of the server's
// connectivity test: GET "/readyz" (a ready engine with its facts), GET "/v1/version" (the facts of
// its translation side-car) and GET "/health". The last two want the engine's key as a Bearer header
// when one is set, and refuse any other with 401 (or the status the test names). Any answer can be
// scripted in place of these, and every request's Authorization header is kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace tessaro::testing {

class FakeSpeechEngine {
  public:
    struct Options {
        std::string key;             // wanted on /v1/version and /health; empty: any or none
        int refusal_status = 401;    // the answer to a missing or wrong key
        std::string base_path = "";  // where the engine's paths begin ("/asr": "/asr/readyz", ...)
    };

    FakeSpeechEngine() : FakeSpeechEngine(Options{}) {}
    explicit FakeSpeechEngine(Options options);

    FakeServer& server() { return server_; }
    // The engine's base address followed by `suffix` (e.g. "/v1/transcribe/").
    std::string endpoint(std::string_view suffix = "") const;

    // Replaces the answer of one of the three paths.
    void readyz(FakeAnswer answer);
    void version(FakeAnswer answer);
    void health(FakeAnswer answer);

    // The Authorization header of every request to the path (under the base path), in order; none
    // where the request carried no such header.
    std::vector<std::optional<std::string>> authorizations(std::string_view path) const;
    // Every request the engine received.
    std::size_t request_count() const { return server_.requests().size(); }

    static nlohmann::json ready_body();
    static nlohmann::json version_body();

  private:
    FakeAnswer keyed(const FakeRequest& request, const nlohmann::json& body) const;

    Options options_;
    FakeServer server_;
};

}  // namespace tessaro::testing
