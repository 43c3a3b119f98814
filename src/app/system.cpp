#include "app/system.hpp"

#include "core/auth/guards.hpp"
#include "core/routes.hpp"
#include "users/routes.hpp"

namespace tessaro::app {

http::Router build_routes(const db::DbPool& pool) {
    // The groups, merged in this order; a method and path pair may occur only once in all of them.
    Routes core(pool);
    Routes integrations(pool);
    Routes admin(pool);
    Routes shifts(pool);
    Routes attendance(pool);
    Routes devices(pool);
    Routes attendance_integrations(pool);

    users::register_core_routes(core);
    users::register_routes(admin);

    Routes all(pool);
    for (Routes* group : {&core, &integrations, &admin, &shifts, &attendance, &devices, &attendance_integrations})
        all.merge(std::move(*group));
    return all.take();
}

http::Application build_router(const db::DbPool& pool) {
    // Layers from the outermost to the innermost; each also wraps the 404 and 405 answers.
    std::vector<http::Layer> layers{
        auth::action_header_layer(),
        auth::readonly_guard_layer(pool),
    };
    return http::Application(build_routes(pool), std::move(layers));
}

System system() {
    System s;
    s.build_router = build_router;
    return s;
}

}  // namespace tessaro::app
