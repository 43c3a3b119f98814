// The router's matching rules: literal segments over parameters with backtracking, 404 and 405 with
// "allow", HEAD by GET, body limits, duplicates, and layers that wrap every answer.
#include <gtest/gtest.h>

#include "core/http/router.hpp"

namespace tessaro::http {
namespace {

// Makes a handler that answers 200 with its own name followed by each captured parameter as "
// key=value". A test can then read from the body alone which route ran and what it captured:
// "receive platform=dingtalk org=3" shows the route, both values and their order.
Service named(std::string name) {
    // The name is captured by copy because the router keeps the handler long after this function
    // has returned.
    return [name](Request& req) {
        std::string body = name;
        for (const auto& [k, v] : req.params) body += " " + k + "=" + v;
        return text_response(200, body);
    };
}

// Builds a table full of overlaps: the literal "stats" beside "{id}", a POST-only "preset" beside
// a DELETE-only "{id}", and "retry-failed" beside the longer "{id}/retry" and "{platform}/{org}".
// Several tests rely on which methods a path lacks here, so adding one can turn an expected 405
// into a 200.
Router sample_router() {
    Router r;
    r.add(Method::Get, "/api/health", named("health"));
    r.add(Method::Get, "/api/ta/strangers/stats", named("stats"));
    r.add(Method::Get, "/api/ta/strangers/{id}/snapshot", named("snapshot"));
    r.add(Method::Delete, "/api/ta/strangers/{id}", named("delete_stranger"));
    r.add(Method::Delete, "/api/ta/holidays/{id}", named("delete_holiday"));
    r.add(Method::Post, "/api/ta/holidays/preset", named("preset"));
    r.add(Method::Post, "/api/integrations/webhooks/retry-failed", named("retry_failed"));
    r.add(Method::Post, "/api/integrations/webhooks/{id}/retry", named("retry_one"));
    r.add(Method::Get, "/api/integrations/webhooks/{platform}/{org}", named("verify"));
    r.add(Method::Post, "/api/integrations/webhooks/{platform}/{org}", named("receive"));
    // 136314880 bytes is 130 * 1048576. The limit belongs to this method alone: DELETE on the same
    // pattern is added without one and gets the default.
    r.add(Method::Put, "/api/packages/{id}", named("update_package"), 136314880);
    r.add(Method::Delete, "/api/packages/{id}", named("delete_package"));
    r.add(Method::Get, "/api/session/profile", named("profile"), 1048576);
    r.add(Method::Put, "/api/session/profile", named("update_profile"), 1048576);
    return r;
}

// One request and its expected answer. The body is empty for each 404 and 405 case, and otherwise
// holds the text built by named().
struct MatchCase {
    Method method;
    std::string path;
    int status;
    std::string body;
};

class RouterMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RouterMatching, PicksTheRoute) {
    // Static, so one table serves all the cases. Being const, it also requires that dispatch can
    // be called without changing the router.
    static const Router router = sample_router();
    const auto& c = GetParam();
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response r = router.dispatch(req);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
}

// A 404 means that no pattern fits the path, a 405 that one fits but lacks the method. Paths are
// compared exactly, so a trailing slash, a doubled slash or another letter case gives 404. HEAD
// runs the GET handler and still carries its body at this level; the server tests check that the
// body does not reach the client.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterMatching,
    ::testing::Values(
        MatchCase{Method::Get, "/api/health", 200, "health"},
        MatchCase{Method::Get, "/api/health/", 404, ""},
        MatchCase{Method::Get, "/api//health", 404, ""},
        MatchCase{Method::Get, "/API/health", 404, ""},
        MatchCase{Method::Get, "/api/ta/strangers/stats", 200, "stats"},
        // The literal path wins and has no DELETE: no fall-back to the parameter route.
        MatchCase{Method::Delete, "/api/ta/strangers/stats", 405, ""},
        MatchCase{Method::Delete, "/api/ta/strangers/17", 200, "delete_stranger id=17"},
        // The literal "stats" leads nowhere for this longer path; the parameter takes it.
        MatchCase{Method::Get, "/api/ta/strangers/stats/snapshot", 200, "snapshot id=stats"},
        MatchCase{Method::Delete, "/api/ta/holidays/preset", 405, ""},
        MatchCase{Method::Get, "/api/ta/holidays/3", 405, ""},
        MatchCase{Method::Post, "/api/integrations/webhooks/retry-failed", 200, "retry_failed"},
        MatchCase{Method::Post, "/api/integrations/webhooks/12/retry", 200, "retry_one id=12"},
        MatchCase{Method::Post, "/api/integrations/webhooks/dingtalk/3", 200, "receive platform=dingtalk org=3"},
        MatchCase{Method::Get, "/api/integrations/webhooks/wecom/9", 200, "verify platform=wecom org=9"},
        MatchCase{Method::Head, "/api/health", 200, "health"},
        MatchCase{Method::Other, "/api/health", 405, ""},
        MatchCase{Method::Get, "/api/nothing", 404, ""},
        MatchCase{Method::Get, "", 404, ""}));

TEST(Router, AnswersWrongMethodsWithAllow) {
    Router router = sample_router();
    Request req;
    req.method = Method::Get;
    req.path = "/api/ta/holidays/3";
    // Only DELETE is registered for "/api/ta/holidays/{id}". HEAD is not listed, since it comes
    // only with a GET route.
    EXPECT_EQ(router.dispatch(req).headers.get("allow"), "DELETE");
    req.method = Method::Post;
    req.path = "/api/session/profile";
    Response r = router.dispatch(req);
    EXPECT_EQ(r.status, 405);
    // The path has GET and PUT routes; GET brings HEAD with it. The comparison is on the whole
    // string, so the order and the commas without blanks are part of what is checked.
    EXPECT_EQ(r.headers.get("allow"), "GET,HEAD,PUT");
}

// body_limit finds the limit from method and path without running a handler. HEAD takes the limit
// of the GET route, and a path that matches nothing gets the default rather than an error.
TEST(Router, AppliesTheBodyLimitOfEachMethod) {
    Router router = sample_router();
    EXPECT_EQ(router.body_limit(Method::Put, "/api/packages/1"), 136314880u);
    EXPECT_EQ(router.body_limit(Method::Delete, "/api/packages/1"), kDefaultBodyLimit);
    EXPECT_EQ(router.body_limit(Method::Head, "/api/session/profile"), 1048576u);
    EXPECT_EQ(router.body_limit(Method::Post, "/no/such/path"), kDefaultBodyLimit);
}

TEST(Router, RefusesDuplicatesAndMalformedPatterns) {
    Router router = sample_router();
    // The same method and pattern a second time is refused when it is added, so an earlier handler
    // cannot be replaced unnoticed. The next two patterns fail for their form: no leading slash,
    // and a brace that is never closed.
    EXPECT_THROW(router.add(Method::Get, "/api/health", named("again")), std::invalid_argument);
    EXPECT_THROW(router.add(Method::Get, "api/x", named("x")), std::invalid_argument);
    EXPECT_THROW(router.add(Method::Get, "/api/{x", named("x")), std::invalid_argument);

    // The first route is new and only the second clashes with the router, so merge has to find a
    // duplicate that is not at the front of the other group.
    Router other;
    other.add(Method::Get, "/api/new", named("new"));
    other.add(Method::Get, "/api/health", named("dup"));
    EXPECT_THROW(router.merge(std::move(other)), std::invalid_argument);
}

TEST(Router, MergeKeepsEveryRouteOfBothGroups) {
    Router a;
    a.add(Method::Get, "/a", named("a"));
    Router b;
    b.add(Method::Get, "/b/{id}", named("b"));
    b.add(Method::Post, "/b/{id}", named("b2"), 10);
    a.merge(std::move(b));
    auto routes = a.routes();
    // ASSERT rather than EXPECT, because the lines below index routes[2] and must not run on a
    // shorter list.
    ASSERT_EQ(routes.size(), 3u);
    // The listing keeps the order of adding, with the router's own routes before the merged ones:
    // index 0 is "/a", 1 is GET "/b/{id}" and 2 is POST "/b/{id}" with its limit of 10.
    EXPECT_EQ(routes[2].pattern, "/b/{id}");
    EXPECT_EQ(routes[2].body_limit, std::optional<std::size_t>(10));
    Request req;
    req.method = Method::Post;
    req.path = "/b/5";
    // Listing the routes is not enough: a merged route must also be reachable through the
    // receiving router and still bind its parameter.
    EXPECT_EQ(a.dispatch(req).body, "b2 id=5");
}

TEST(Application, LayersWrapRoutesAnd404And405InOrder) {
    Router router = sample_router();
    std::vector<std::string> seen;
    // Makes a layer that records when it is entered and left. It holds seen by reference, so the
    // vector must outlive the application, and the name by copy, since the parameter ends with the
    // call.
    auto tag = [&seen](std::string name) -> Layer {
        return [&seen, name](Request& req, const Service& next) {
            seen.push_back(name + ">");
            Response r = next(req);
            // Added on the way out, after next has returned, so the inner layer writes first. It
            // uses add and not set so that the values of both layers stay in the answer.
            r.headers.add("x-layer", name);
            seen.push_back("<" + name);
            return r;
        };
    };
    Application app(std::move(router), {tag("outer"), tag("inner")});
    // One path each for a 200, a 404 and a 405: the layers must run in the same order whether or
    // not a handler was found.
    for (std::string path : {"/api/health", "/api/nothing", "/api/ta/holidays/3"}) {
        // The layers append to the same vector on each pass, so it is emptied before the next
        // request.
        seen.clear();
        Request req;
        req.method = Method::Get;
        req.path = path;
        Response r = app.handle(req);
        EXPECT_EQ(seen, (std::vector<std::string>{"outer>", "inner>", "<inner", "<outer"})) << path;
        EXPECT_EQ(r.headers.all("x-layer"), (std::vector<std::string_view>{"inner", "outer"})) << path;
    }
}

TEST(Application, FallbackTakesUnmatchedPathsOutsideTheLayers) {
    bool layer_ran = false;
    Layer probe = [&](Request& req, const Service& next) {
        layer_ran = true;
        return next(req);
    };
    Application app(sample_router(), {probe});
    app.set_fallback([](Request&) { return text_response(200, "front end"); });
    // This wrapper goes around the whole application, the fallback included, whereas the layers
    // given to the constructor do not see a request that the fallback answers.
    app.wrap_all([](Request& req, const Service& next) {
        Response r = next(req);
        r.headers.set("x-outermost", "1");
        return r;
    });

    Request unmatched;
    unmatched.path = "/index.html";
    Response r = app.handle(unmatched);
    EXPECT_EQ(r.body, "front end");
    // Must be checked before the second request below, which does pass through the probe and sets
    // the flag.
    EXPECT_FALSE(layer_ran);
    EXPECT_EQ(r.headers.get("x-outermost"), "1");

    // A known path with a wrong method still gets the router's 405, inside the layers.
    Request wrong;
    wrong.method = Method::Post;
    wrong.path = "/api/health";
    EXPECT_EQ(app.handle(wrong).status, 405);
    EXPECT_TRUE(layer_ran);
}

}  // namespace
}  // namespace tessaro::http
