#pragma once
// What the console needs, inside the DingTalk app and before anybody has signed in, to start
// DingTalk's own login: the organisation whose DingTalk connector to use, whether DingTalk sign-in is
// usable there, and the public identifiers of its DingTalk application. Never fails on the server's
// side: any failure reads as DingTalk sign-in not being usable.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::auth {

// GET /api/session/dingtalk-context
Result<http::Response> get_dingtalk_context(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::auth
