#include "windows_web/security_headers.hpp"

namespace tessaro::windows_web {

http::Response security_headers(http::Request& req, const http::Service& next) {
    http::Response res = next(req);
    // Each replaces whatever a handler or an inner layer set under the same name.
    res.headers.set("x-content-type-options", "nosniff");
    res.headers.set("x-frame-options", "SAMEORIGIN");
    res.headers.set("referrer-policy", "strict-origin-when-cross-origin");
    res.headers.set("permissions-policy", "camera=(self), microphone=(self), geolocation=(), payment=(), usb=()");
    return res;
}

}  // namespace tessaro::windows_web
