#pragma once
// Route registration for the areas. Each area has one `register_routes(Routes&)` that adds its
// handlers; a handler receives the request and the shared pool (the router's only state) and returns
// its answer or a Failure, which becomes the error answer here.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/router.hpp"

namespace tessaro {

using Handler = std::function<Result<http::Response>(http::Request&, const db::DbPool&)>;

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t MiB = 1024 * 1024;

class Routes {
public:
    explicit Routes(db::DbPool pool) : pool_(std::move(pool)) {}

    Routes& add(http::Method method, std::string_view pattern, Handler handler,
                std::optional<std::size_t> body_limit = std::nullopt);
    Routes& get(std::string_view p, Handler h, std::optional<std::size_t> limit = std::nullopt) {
        return add(http::Method::Get, p, std::move(h), limit);
    }
    Routes& post(std::string_view p, Handler h, std::optional<std::size_t> limit = std::nullopt) {
        return add(http::Method::Post, p, std::move(h), limit);
    }
    Routes& put(std::string_view p, Handler h, std::optional<std::size_t> limit = std::nullopt) {
        return add(http::Method::Put, p, std::move(h), limit);
    }
    Routes& patch(std::string_view p, Handler h, std::optional<std::size_t> limit = std::nullopt) {
        return add(http::Method::Patch, p, std::move(h), limit);
    }
    Routes& del(std::string_view p, Handler h, std::optional<std::size_t> limit = std::nullopt) {
        return add(http::Method::Delete, p, std::move(h), limit);
    }

    // Merges another group into this one (a method and path pair may occur once in all groups).
    void merge(Routes&& other) { router_.merge(std::move(other.router_)); }

    const db::DbPool& pool() const { return pool_; }
    http::Router take() { return std::move(router_); }

private:
    db::DbPool pool_;
    http::Router router_;
};

}  // namespace tessaro
