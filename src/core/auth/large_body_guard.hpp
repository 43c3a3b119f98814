#pragma once
// The layer that keeps large bodies for known callers. A request whose body may be larger than the
// default limit is let on only with a live session (or an API key that the open-interface gate
// accepted), so that the server reads such a body only for somebody it knows; without one it is
// answered as the route's own identity lookup would answer it (401 "请重新登录"), before the body is
// read. Requests of smaller bodies, and paths whose handlers check a key of their own, pass as they
// are. The identity it loads stays in the request for the handler.

#include <string_view>

#include "core/db/pool.hpp"
#include "core/http/router.hpp"

namespace tessaro::auth {

// Paths whose handlers authenticate the caller themselves, by a key of their own kind.
bool authenticates_itself(std::string_view path);

http::Layer large_body_guard_layer(db::DbPool pool);

}  // namespace tessaro::auth
