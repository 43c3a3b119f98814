#pragma once
// Installs the web front end on the served application: the static files answer every path that no
// route matches, and the security headers then wrap routes and files alike.

#include <string>

#include "core/http/router.hpp"

namespace tessaro::windows_web {

void install_web_front_end(http::Application& app, const std::string& web_dir);

}  // namespace tessaro::windows_web
