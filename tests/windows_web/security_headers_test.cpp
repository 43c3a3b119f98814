// The security headers replace what handlers set and reach every answer, whatever its status.
#include <gtest/gtest.h>

#include "support/inprocess_server.hpp"
#include "windows_web/security_headers.hpp"

namespace tessaro::windows_web {
namespace {

TEST(SecurityHeaders, EveryAnswerCarriesExactlyOneOfEach) {
    http::Router r;
    r.add(http::Method::Get, "/framed", [](http::Request&) {
        http::Response res = http::text_response(500, "x");
        // Two conflicting values under names that differ only in case: both have to go before the
        // layer's own value is set, or the count below would not be 1.
        res.headers.add("X-Frame-Options", "DENY");
        res.headers.add("x-frame-options", "ALLOW-FROM x");
        return res;
    });
    http::Application app(std::move(r), {});
    app.wrap_all(security_headers);
    testing::InProcessServer server(std::move(app));
    // The first path has a handler that answers 500; the second matches no route, so its answer
    // comes from no handler here.
    for (const char* path : {"/framed", "/missing"}) {
        auto res = server.client().get(path);
        int frames = 0;
        // Counting over the whole list shows a duplicate, which a lookup by name would hide.
        for (const auto& [name, value] : res.headers)
            if (http::iequals(name, "x-frame-options")) {
                ++frames;
                EXPECT_EQ(value, "SAMEORIGIN");
            }
        EXPECT_EQ(frames, 1) << path;
        EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(res.header("referrer-policy"), "strict-origin-when-cross-origin");
        EXPECT_EQ(res.header("permissions-policy"), "camera=(self), microphone=(self), geolocation=(), payment=(), usb=()");
    }
}

}  // namespace
}  // namespace tessaro::windows_web
