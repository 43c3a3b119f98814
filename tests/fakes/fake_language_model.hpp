#pragma once
// A fake language-model service on the loopback with an OpenAI-style chat-completions address. By
// default it answers a completion with its model name when the request carries its key as a Bearer
// header, and refuses any other key with 401 (or the status the test names) and an error object. The
// test can script other answers: error bodies, pages that are not JSON, answers that come late.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace tessaro::testing {

class FakeLanguageModel {
  public:
    struct Options {
        std::string key = "sk-fake-model-key";
        std::string path = "/v1/chat/completions";
        std::string model = "deepseek-chat-2025";
        int refusal_status = 401;
    };

    FakeLanguageModel() : FakeLanguageModel(Options{}) {}
    explicit FakeLanguageModel(Options options);

    FakeServer& server() { return server_; }
    std::string base_url() const { return server_.base_url(); }

    // Replaces the default answer of the chat-completions address.
    void answer(FakeAnswer answer);
    // The default answer to an accepted key.
    FakeAnswer completion() const;
    // An answer of the status with {"error": {"message": ..., "type": ...}}.
    static FakeAnswer error(int status, std::string message);

    // The requests to the chat-completions address, in order.
    std::vector<FakeRequest> calls() const;
    // The Authorization headers of every request the service received, wherever it went.
    std::vector<std::string> authorizations() const;

  private:
    Options options_;
    FakeServer server_;
};

}  // namespace tessaro::testing
