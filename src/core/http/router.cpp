/*
 * Matches requests to handlers through a tree of path segments and wraps that routing in layers.
 * Registration grows the tree and a flat list side by side: the tree answers lookups, the list
 * keeps the order for merging and listing. An application composes its services ahead of time into
 * one callable, which leads a request through the outer layers to the fallback or the layered
 * router. Head-only layers can also run earlier, through admit_head, and a refusal then waits in
 * the request's extensions until handle returns it.
 */
#include "core/http/router.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "core/text.hpp"

namespace tessaro::http {

struct Router::Endpoint {
    Method method;
    Service handler;
    std::optional<std::size_t> body_limit;
};

struct Router::Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    // Parameter children in registration order; several names may share a position
    // ("/webhooks/{id}/retry" beside "/webhooks/{platform}/{org}").
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> params;
    // Empty when the node is only a prefix of longer patterns; walk then does not count it as a
    // match.
    std::vector<Endpoint> endpoints;
};

struct Router::MatchResult {
    // Points into the router's tree, so the result must not outlive the router.
    const Node* node;
    std::vector<std::pair<std::string, std::string>> params;
};

namespace {

// The segments after the leading "/"; none for a path without one.
std::vector<std::string_view> split_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return {};
    return text::split(path.substr(1), '/');
}

bool is_param(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// These are defined here because Node is incomplete in the header, and unique_ptr needs the
// complete type to destroy it.
Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(Method method, std::string_view pattern, Service handler, std::optional<std::size_t> body_limit) {
    if (pattern.empty() || pattern.front() != '/')
        throw std::invalid_argument("route pattern must begin with '/': " + std::string(pattern));
    if (method == Method::Head || method == Method::Other)
        throw std::invalid_argument("HEAD is served by GET: " + std::string(pattern));
    Node* node = root_.get();
    for (std::string_view segment : split_path(pattern)) {
        if (segment.find_first_of("{}") != std::string_view::npos && !is_param(segment))
            throw std::invalid_argument("malformed route segment in " + std::string(pattern));
        if (is_param(segment)) {
            // Drops both braces: "{id}" has size 4, so substr(1, 2) gives "id".
            std::string name(segment.substr(1, segment.size() - 2));
            // A name already present at this position reuses its node, so patterns that share it
            // share the subtree.
            auto it = std::find_if(node->params.begin(), node->params.end(),
                                   [&](const auto& p) { return p.first == name; });
            if (it == node->params.end()) {
                node->params.emplace_back(name, std::make_unique<Node>());
                it = std::prev(node->params.end());
            }
            node = it->second.get();
        } else {
            auto it = node->literals.find(segment);
            if (it == node->literals.end())
                it = node->literals.emplace(std::string(segment), std::make_unique<Node>()).first;
            node = it->second.get();
        }
    }
    for (const auto& e : node->endpoints)
        if (e.method == method)
            throw std::invalid_argument("route registered twice: " + std::string(method_name(method)) + " " +
                                        std::string(pattern));
    // The handler is copied here and moved on the next line; the reverse order would put a
    // moved-from one in the tree.
    node->endpoints.push_back({method, handler, body_limit});
    entries_.push_back({method, std::string(pattern), std::move(handler), body_limit});
}

void Router::merge(Router&& other) {
    // Re-registers the other group's routes in their order, so duplicates across groups are caught.
    for (auto& entry : other.entries_) add(entry.method, entry.pattern, std::move(entry.handler), entry.body_limit);
    other = Router();
}

// Depth-first over the tree: the literal child first, then each parameter child, so a literal branch
// that leads nowhere gives way to a parameter.
bool Router::walk(const Node* node, const std::vector<std::string_view>& segments, std::size_t i,
                  MatchResult& result) {
    if (i == segments.size()) {
        if (node->endpoints.empty()) return false;
        result.node = node;
        return true;
    }
    std::string_view segment = segments[i];
    if (auto it = node->literals.find(segment); it != node->literals.end())
        if (walk(it->second.get(), segments, i + 1, result)) return true;
    // An empty segment can match a literal but never binds to a parameter.
    if (segment.empty()) return false;
    for (const auto& [name, child] : node->params) {
        result.params.emplace_back(name, std::string(segment));
        if (walk(child.get(), segments, i + 1, result)) return true;
        // Undoes the failed binding. With the two webhook patterns above, "/webhooks/a/b" first
        // binds id=a, finds no "b" beside "retry", drops it, then binds platform=a and org=b.
        result.params.pop_back();
    }
    return false;
}

std::optional<Router::MatchResult> Router::match(std::string_view path) const {
    auto segments = split_path(path);
    // A path without a leading slash, such as "*", matches no route.
    if (segments.empty()) return std::nullopt;
    MatchResult result{nullptr, {}};
    if (!walk(root_.get(), segments, 0, result)) return std::nullopt;
    return result;
}

bool Router::matches_path(std::string_view path) const { return match(path).has_value(); }

namespace {
template <class Endpoints>
auto find_endpoint(const Endpoints& endpoints, Method method) -> decltype(&endpoints.front()) {
    // HEAD looks up the GET endpoint, so it also gets that route's body limit.
    Method wanted = method == Method::Head ? Method::Get : method;
    for (const auto& e : endpoints)
        if (e.method == wanted) return &e;
    return nullptr;
}
}  // namespace

std::size_t Router::body_limit(Method method, std::string_view path) const {
    auto m = match(path);
    if (!m) return kDefaultBodyLimit;
    const Endpoint* e = find_endpoint(m->node->endpoints, method);
    return e && e->body_limit ? *e->body_limit : kDefaultBodyLimit;
}

Response Router::dispatch(Request& req) const {
    auto m = match(req.path);
    if (!m) return empty_response(404);
    const Endpoint* e = find_endpoint(m->node->endpoints, req.method);
    if (!e || req.method == Method::Other) {
        // For GET and POST registered in that order this gives "GET,HEAD,POST".
        std::string allow;
        for (const auto& ep : m->node->endpoints) {
            if (!allow.empty()) allow += ',';
            allow += method_name(ep.method);
            if (ep.method == Method::Get) allow += ",HEAD";
        }
        Response r = empty_response(405);
        r.headers.set("allow", std::move(allow));
        return r;
    }
    req.params = std::move(m->params);
    return e->handler(req);
}

std::vector<RouteInfo> Router::routes() const {
    std::vector<RouteInfo> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back({e.method, e.pattern, e.body_limit});
    return out;
}

Service apply_layers(Service inner, const std::vector<Layer>& outer_to_inner) {
    // Wraps from the back: for {A, B}, B goes around inner first and A around that, so a request
    // meets A, then B, then inner.
    for (auto it = outer_to_inner.rbegin(); it != outer_to_inner.rend(); ++it) {
        inner = [layer = *it, next = std::move(inner)](Request& req) { return layer(req, next); };
    }
    return inner;
}

namespace {

// The refusal of a head-only layer before the body was read, kept in the request for its answer.
struct HeadRefusal {
    std::size_t by = 0;  // the index of the layer that refused
    Response answer;
};

struct HeadOnlyLayer {
    Layer inner;
    std::size_t index = 0;  // among the head-only layers of one application

    // With a refusal stored by layer 1, layer 0 calls next, layer 1 returns the stored answer and
    // layer 2 is not reached. Without one the wrapped layer runs normally.
    Response operator()(Request& req, const Service& next) const {
        // The layers before the one that refused let the request on then; they would again.
        if (auto* refusal = req.ext.get<HeadRefusal>())
            return index == refusal->by ? std::move(refusal->answer) : next(req);
        return inner(req, next);
    }
};

}  // namespace

Layer head_only(Layer layer) { return HeadOnlyLayer{std::move(layer)}; }

Application::Application(Router router, std::vector<Layer> layers)
    : router_(std::make_shared<const Router>(std::move(router))) {
    for (auto& layer : layers) {
        // The index is written into the layer in place, before apply_layers copies the list; set
        // later, the copies would all keep 0 and a refusal by layer 1 would never be returned.
        if (auto* h = layer.target<HeadOnlyLayer>()) {
            h->index = head_only_.size();
            head_only_.push_back(h->inner);
        }
    }
    routed_ = apply_layers([r = router_](Request& req) { return r->dispatch(req); }, layers);
    rebuild();
}

bool Application::admit_head(Request& req) const {
    Extensions before = req.ext;
    for (std::size_t i = 0; i < head_only_.size(); ++i) {
        bool passed = false;
        Response answer = head_only_[i](req, [&passed](Request&) {
            passed = true;
            return Response{.status = 0};  // no answer: the layers further in only let the request on
        });
        // Only a call to next counts as letting the request on; the first layer that does not call
        // it ends the loop, and the later ones do not run.
        if (!passed) {
            // The restore comes first, as the reverse order would wipe out the refusal.
            req.ext = std::move(before);
            req.ext.set(HeadRefusal{i, std::move(answer)});
            return false;
        }
    }
    // Let on: the layers meet the request again once its body is read, and what they attach then is
    // as fresh as it would be without this early look (a session that ended meanwhile counts).
    req.ext = std::move(before);
    return true;
}

void Application::set_fallback(Service fallback) {
    fallback_ = std::move(fallback);
    rebuild();
}

void Application::wrap_all(Layer outermost) {
    // Goes to the front: after wrap_all(A) and then wrap_all(B), a request meets B first.
    outer_.insert(outer_.begin(), std::move(outermost));
    rebuild();
}

// Starts from routed_, not from whole_, so repeated calls do not wrap layers twice. whole_ is
// replaced without a lock, so no handle call may run meanwhile.
void Application::rebuild() {
    Service inner = routed_;
    if (fallback_) {
        inner = [r = router_, routed = routed_, fallback = *fallback_](Request& req) {
            // A known path with an unregistered method still goes to the router, which answers
            // 405, and not to the fallback.
            return r->matches_path(req.path) ? routed(req) : fallback(req);
        };
    }
    whole_ = apply_layers(std::move(inner), outer_);
}

std::size_t Application::body_limit(Method method, std::string_view path) const {
    return router_->body_limit(method, path);
}

Response Application::handle(Request& req) const { return whole_(req); }

}  // namespace tessaro::http
