#pragma once
// The router: method and path patterns with "{name}" segments. Literal segments win over parameters
// at the same position, and the best match is chosen over the whole path (a literal branch that leads
// nowhere gives way to a parameter). The path alone decides the route; a known path with another
// method answers 405 with "allow", an unknown path 404, both with an empty body. HEAD is served by
// GET. Each pair may be registered once; a route may carry its own body limit.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::http {

using Service = std::function<Response(Request&)>;
// A layer sees the request before the service further in and its answer after.
using Layer = std::function<Response(Request&, const Service& next)>;

inline constexpr std::size_t kDefaultBodyLimit = 65536;

struct RouteInfo {
    Method method;
    std::string pattern;
    std::optional<std::size_t> body_limit;
};

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Registers one method on one pattern; throws std::invalid_argument for a pair registered twice
    // or a malformed pattern, which stops start-up before the server listens.
    void add(Method method, std::string_view pattern, Service handler,
             std::optional<std::size_t> body_limit = std::nullopt);

    // Moves every route of `other` into this router, under the same rules as add.
    void merge(Router&& other);

    // Whether some route's pattern matches the path, whatever the method.
    bool matches_path(std::string_view path) const;
    // The body limit for this request: the route's own, else the default.
    std::size_t body_limit(Method method, std::string_view path) const;
    // Runs the matched handler, or answers 404 / 405.
    Response dispatch(Request& req) const;

    std::vector<RouteInfo> routes() const;

private:
    struct Node;
    struct Endpoint;
    struct MatchResult;
    struct Entry {
        Method method;
        std::string pattern;
        Service handler;
        std::optional<std::size_t> body_limit;
    };
    std::unique_ptr<Node> root_;
    std::vector<Entry> entries_;  // in registration order

    std::optional<MatchResult> match(std::string_view path) const;
    static bool walk(const Node* node, const std::vector<std::string_view>& segments, std::size_t i,
                     MatchResult& result);
};

// Wraps a service in layers given from the outermost to the innermost.
Service apply_layers(Service inner, const std::vector<Layer>& outer_to_inner);

// Marks a layer that needs only the request head: it refuses with an answer of its own, or lets the
// request on, at most attaching values to it. Before the server reads a body that may be larger
// than the default limit, it runs the head-only layers of the list, in their order, and reads the
// body only when all of them let the request on, so that nobody the layers would turn away can make
// it hold a large body; the request then passes all layers as usual. The layers further out than a
// head-only one must therefore leave the request as they found it.
Layer head_only(Layer layer);

// What the server serves: the router inside its layers, an optional fallback for paths that no route
// matches (outside the layers), and outer layers that wrap both.
class Application {
public:
    Application(Router router, std::vector<Layer> layers);

    void set_fallback(Service fallback);
    void wrap_all(Layer outermost);

    std::size_t body_limit(Method method, std::string_view path) const;
    // Runs the head-only layers on a request whose body is not read yet. True when every one lets it
    // on (the request is then as it was, for `handle` once its body is read); otherwise the request
    // keeps the refusal, and `handle` answers with it at the place of the layer that refused, so that
    // the layers outside it still see the answer.
    bool admit_head(Request& req) const;
    Response handle(Request& req) const;
    const Router& router() const { return *router_; }

private:
    std::shared_ptr<const Router> router_;
    std::vector<Layer> head_only_;  // the head-only layers themselves, in their order
    Service routed_;
    std::optional<Service> fallback_;
    std::vector<Layer> outer_;
    Service whole_;
    void rebuild();
};

}  // namespace tessaro::http
