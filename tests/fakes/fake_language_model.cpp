/*
 * Scripts one path of a loopback server so that a POST gets a fixed completion when its Bearer key
 * matches and an error object when it does not. The check runs as a handler on the server's
 * connection threads, and the query methods only filter what that server has recorded.
 */
#include "fakes/fake_language_model.hpp"

namespace tessaro::testing {

FakeLanguageModel::FakeLanguageModel(Options options) : options_(std::move(options)) {
    // The handler reads options_ through this. server_ is declared after options_, so it is
    // destroyed first and its threads have ended before the options go.
    server_.on("POST", options_.path, [this](const FakeRequest& r) {
        if (r.header("Authorization") != "Bearer " + options_.key)
            return error(options_.refusal_status, "Authentication Fails, Your api key is invalid");
        return completion();
    });
}

// Takes over the same method and path, so the key check of the default handler goes with it.
void FakeLanguageModel::answer(FakeAnswer answer) { server_.on("POST", options_.path, std::move(answer)); }

FakeAnswer FakeLanguageModel::completion() const {
    return FakeAnswer::json(
        200, {{"id", "chatcmpl-1"},
              {"object", "chat.completion"},
              {"model", options_.model},
              {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "pong"}}}, {"finish_reason", "stop"}}}}});
}

FakeAnswer FakeLanguageModel::error(int status, std::string message) {
    return FakeAnswer::json(status, {{"error", {{"message", std::move(message)}, {"type", "invalid_request_error"}}}});
}

std::vector<FakeRequest> FakeLanguageModel::calls() const { return server_.requests_to("POST", options_.path); }

std::vector<std::string> FakeLanguageModel::authorizations() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
        if (r.has_header("Authorization")) out.push_back(r.header("Authorization"));
    return out;
}

}  // namespace tessaro::testing
