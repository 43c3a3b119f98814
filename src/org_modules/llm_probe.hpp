#pragma once
// POST "/api/settings/modules/test-llm": whether the language-model service answers a minimal chat
// completion with the base URL, model and key typed into the form, or the organisation's effective
// settings where the form gives none. One request, bounded by 15 seconds; nothing is stored.
//
// The stored key and the environment's keys belong to the effective base URL: they are sent only to
// the chat-completions address of that URL. A base URL that only the request names must come with a
// key of the same request, so that an administrator cannot have the server's key sent to a host of
// their choosing.

#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/settings.hpp"

namespace tessaro::org_modules {

// The chat-completions address of a base URL: trimmed and without trailing "/"; kept when it already
// ends in "/chat/completions", "/chat/completions" appended after a "/v1" to "/v4" ending, else
// "/v1/chat/completions" appended.
std::string chat_completions_url(std::string_view base_url);

Result<http::Response> test_llm_endpoint(http::Request& req, const db::DbPool& pool, const Settings& settings);

}  // namespace tessaro::org_modules
