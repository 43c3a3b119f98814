// The router's path matching on arbitrary paths, with the system's whole route table: a match
// agrees with the pattern segment by segment, literal segments win over parameters, 404 comes
// exactly when no pattern fits and 405 when the method does not, body limits follow the matched
// route, and path parameters that do not read as text or numbers are refused with 400 and readable
// text.
//
// Input: one byte choosing the method, then the path (and query) as sent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/readers.hpp"
#include "core/http/router.hpp"
#include "core/http/wire.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz_check.hpp"

namespace tessaro::fuzz {
namespace {

struct Row {
    http::Method method;
    const char* path;
    std::optional<std::size_t> body_limit;
};

const Row kTable[] = {
#include "app/route_table.inc"
};

constexpr http::Method kMethods[] = {http::Method::Get,    http::Method::Head,    http::Method::Post,
                                     http::Method::Put,    http::Method::Patch,   http::Method::Delete,
                                     http::Method::Options, http::Method::Other};

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

bool is_param(std::string_view s) { return s.size() > 2 && s.front() == '{' && s.back() == '}'; }

// Whether the pattern fits the path segment by segment, as an independent reading.
bool pattern_fits(std::string_view pattern, std::string_view path) {
    auto p = segments(pattern), s = segments(path);
    if (p.size() != s.size() || s.empty()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (is_param(p[i]) ? s[i].empty() : p[i] != s[i]) return false;
    }
    return true;
}

// Where two patterns that both fit a path first differ, the winner has the literal.
bool literal_wins(std::string_view winner, std::string_view other) {
    auto w = segments(winner), o = segments(other);
    for (std::size_t i = 0; i < w.size() && i < o.size(); ++i) {
        if (w[i] == o[i]) continue;
        if (is_param(w[i]) && !is_param(o[i])) return false;
        return true;
    }
    return true;
}

// Each handler answers with its pattern after reading every parameter as text and as a number.
http::Response answer_with_params(const std::string& pattern, http::Request& req) {
    for (const auto& [name, raw] : req.params) {
        require(!raw.empty() && raw.find('/') == std::string::npos, "a parameter is one non-empty segment");
        auto as_text = http::path_param<std::string>(req, name);
        require(as_text.has_value() || to_response(as_text.error()).status == 400, "a text parameter reads or is 400");
        if (!as_text) require_well_formed_refusal(to_response(std::move(as_text).error()));
        auto as_number = http::path_param<std::int64_t>(req, name);
        if (!as_number) require_well_formed_refusal(to_response(std::move(as_number).error()));
    }
    return http::text_response(200, pattern);
}

const http::Router& table_router() {
    static const http::Router router = [] {
        http::Router r;
        for (const auto& row : kTable) {
            std::string pattern = row.path;
            r.add(row.method, pattern, [pattern](http::Request& req) { return answer_with_params(pattern, req); },
                  row.body_limit);
        }
        return r;
    }();
    return router;
}

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    using fuzz::require;
    if (size == 0) return 0;
    const auto& router = fuzz::table_router();
    http::Request req;
    req.method = fuzz::kMethods[data[0] % std::size(fuzz::kMethods)];
    req.target = std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    http::wire::split_target(req.target, req.path, req.query);

    http::Response res = router.dispatch(req);
    bool some_pattern_fits = false;
    const fuzz::Row* fitting_method = nullptr;
    http::Method wanted = req.method == http::Method::Head ? http::Method::Get : req.method;
    for (const auto& row : fuzz::kTable) {
        if (!fuzz::pattern_fits(row.path, req.path)) continue;
        some_pattern_fits = true;
        if (row.method == wanted && req.method != http::Method::Other) fitting_method = &row;
    }
    require(router.matches_path(req.path) == (res.status != 404), "404 exactly when no pattern matches");
    if (!some_pattern_fits) require(res.status == 404, "a path that fits no pattern is 404");

    if (res.status == 200) {
        require(fuzz::pattern_fits(res.body, req.path), "the matched pattern fits the path");
        require(fitting_method != nullptr, "a route answers only for one of its methods");
        for (const auto& row : fuzz::kTable)
            if (fuzz::pattern_fits(row.path, req.path))
                require(fuzz::literal_wins(res.body, row.path), "literal segments win over parameters");
        std::size_t limit = router.body_limit(req.method, req.path);
        const fuzz::Row* matched = nullptr;
        for (const auto& row : fuzz::kTable)
            if (row.path == res.body && row.method == wanted) matched = &row;
        require(matched && limit == matched->body_limit.value_or(http::kDefaultBodyLimit),
                "the body limit is the matched route's");
    } else if (res.status == 405) {
        require(!res.headers.get("allow").empty(), "405 names the allowed methods");
        require(router.body_limit(req.method, req.path) == http::kDefaultBodyLimit, "an unrouted method has the default limit");
    } else if (res.status == 404) {
        require(router.body_limit(req.method, req.path) == http::kDefaultBodyLimit, "an unknown path has the default limit");
    } else {
        require(false, "the router answers only 404, 405 or with the handler");
    }
    return 0;
}
