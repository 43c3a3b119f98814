#pragma once
// The session answer: who is signed in and what the console may show them. It gathers the session's
// identity, the organisation's feature capabilities, the version facts, the default list size, the
// public origin, the account's profile columns, an impersonation if the session is one, and the
// user's common areas. Answers also for an account that must change its password first, so that the
// console can show the password form.

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"

namespace tessaro::auth {

// The language-model keys of the settings decide, with the stored key, whether the assistant is
// configured.
Result<Json> get_session(const db::DbPool& pool, const ResolvedIdentity& identity, const http::Headers& headers,
                         const LanguageModelKeys& keys);

// GET /api/session
Result<http::Response> get_session_route(http::Request& req, const db::DbPool& pool, const Settings& settings);

}  // namespace tessaro::auth
