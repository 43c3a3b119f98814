#pragma once
// Route registration for the areas. Each area has one `register_routes(Routes&)` that adds its
// handlers; a handler receives the request and the shared pool and returns its answer or a Failure,
// which becomes the error answer here. A handler that needs the process's settings (read once at
// start-up) is registered through `with_settings`, which hands it the group's settings as well.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/router.hpp"
#include "core/settings.hpp"

namespace tessaro {

using Handler = std::function<Result<http::Response>(http::Request&, const db::DbPool&)>;
using SettingsHandler = std::function<Result<http::Response>(http::Request&, const db::DbPool&, const Settings&)>;

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t MiB = 1024 * 1024;

class Routes {
public:
    explicit Routes(db::DbPool pool, std::shared_ptr<const Settings> settings = std::make_shared<const Settings>())
        : pool_(std::move(pool)), settings_(std::move(settings)) {}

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

    // The handler, given the group's settings beside the request and the pool.
    Handler with_settings(SettingsHandler handler) const;

    const db::DbPool& pool() const { return pool_; }
    http::Router take() { return std::move(router_); }

private:
    db::DbPool pool_;
    std::shared_ptr<const Settings> settings_;
    http::Router router_;
};

}  // namespace tessaro
