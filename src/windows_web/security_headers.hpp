#pragma once
// Four browser-hardening headers on every answer, whatever its status, method or type. Applied as
// the outermost layer, over the routes and the static front end, when the front end is configured.

#include "core/http/router.hpp"

namespace tessaro::windows_web {

http::Response security_headers(http::Request& req, const http::Service& next);

}  // namespace tessaro::windows_web
