/*
 * Hooks in the static files as the fallback, copying the folder name because the handler outlives
 * this call.
 */
#include "windows_web/front_end.hpp"

#include "windows_web/security_headers.hpp"
#include "windows_web/static_web.hpp"

namespace tessaro::windows_web {

void install_web_front_end(http::Application& app, const std::string& web_dir) {
    app.set_fallback([web_dir](http::Request& req) { return serve_static_web(web_dir, req); });
    app.wrap_all(security_headers);
}

}  // namespace tessaro::windows_web
