/*
 * Puts the server together from the separate areas: each area registers its routes into one of
 * several groups, the groups are merged into one router, and the layers are wrapped around it.
 * Start-up receives this as a table of functions and tasks, so assembling the table opens no
 * connection and registers nothing. The pool and a single shared copy of the settings go to each
 * group of routes. A new area needs its register call here, or its routes do not exist.
 */
#include "app/system.hpp"

#include "branding/routes.hpp"
#include "core/auth/guards.hpp"
#include "core/auth/large_body_guard.hpp"
#include "core/gzip_layer.hpp"
#include "core/request_log.hpp"
#include "core/retention/retention.hpp"
#include "core/routes.hpp"
#include "core/status/routes.hpp"
#include "departments/routes.hpp"
#include "invitations/routes.hpp"
#include "lcd_face/routes.hpp"
#include "list_display/routes.hpp"
#include "notifications/routes.hpp"
#include "open_api/attendance/routes.hpp"
#include "open_api/faces/face_routes.hpp"
#include "open_api/key_gate.hpp"
#include "open_api/presence/routes.hpp"
#include "open_api/routes.hpp"
#include "open_api/people/routes.hpp"
#include "operations/routes.hpp"
#include "org_modules/modules_cache.hpp"
#include "org_modules/routes.hpp"
#include "packages/routes.hpp"
#include "public_origin/routes.hpp"
#include "records/routes.hpp"
#include "roles/routes.hpp"
#include "signin/routes.hpp"
#include "ta_devices/camera/routes.hpp"
#include "ta_devices/probe/routes.hpp"
#include "ta_devices/routes.hpp"
#include "ta_punches/routes.hpp"
#include "ta_shifts/routes.hpp"
#include "ta_punches/strangers/routes.hpp"
#include "ta_punches/strangers/stranger_retention.hpp"
#include "users/routes.hpp"
#include "windows_web/front_end.hpp"

namespace tessaro::app {

http::Router build_routes(const db::DbPool& pool, const Settings& settings) {
    // The groups, merged in this order; a method and path pair may occur only once in all of them.
    // They share one copy of the settings.
    auto shared = std::make_shared<const Settings>(settings);
    // A group only collects routes. Nothing can be served from it until it has been merged below.
    Routes core(pool, shared);
    Routes integrations(pool, shared);
    Routes admin(pool, shared);
    Routes shifts(pool, shared);
    Routes attendance(pool, shared);
    Routes devices(pool, shared);
    Routes attendance_integrations(pool, shared);

    // The area decides nothing about its group: some areas register into two, such as invitations,
    // whose public routes go to core and whose other routes go to admin.
    status::register_routes(core);
    operations::register_routes(core);
    auth::register_routes(core);
    invitations::register_public_routes(core);
    records::register_routes(core);
    users::register_core_routes(core);
    branding::register_public_routes(core);
    notifications::register_routes(core);
    public_origin::register_routes(admin);
    roles::register_routes(admin);
    departments::register_routes(admin);
    users::register_routes(admin);
    invitations::register_routes(admin);
    branding::register_routes(admin);
    list_display::register_routes(admin);
    org_modules::register_routes(admin);
    open_api::register_routes(integrations);
    open_api::people::register_routes(integrations);
    open_api::presence::register_routes(integrations);
    open_api::faces::register_routes(integrations);
    lcd_face::register_routes(admin);
    packages::register_routes(admin);
    ta::register_routes(attendance);
    ta_shifts::register_routes(attendance);
    ta::strangers::register_routes(attendance);
    ta_devices::register_routes(devices);
    ta_devices::camera::register_routes(devices);
    ta_devices::probe::register_routes(devices);
    open_api::attendance::register_routes(attendance_integrations);

    Routes all(pool, shared);
    // This list sets the merge order, not the register calls above: integrations is merged before
    // admin, although admin's first areas register earlier. Each group is moved from, so none may
    // be used after the loop. A new group must be added here too, or its routes are lost.
    for (Routes* group : {&core, &integrations, &admin, &shifts, &attendance, &devices, &attendance_integrations})
        all.merge(std::move(*group));
    return all.take();
}

// Because the request log is outermost and gzip comes next, an answer given by one of the guards
// still passes back through both. Moving a guard outwards would change that.
http::Application build_router(const db::DbPool& pool, const Settings& settings) {
    // Layers from the outermost to the innermost; each also wraps the 404 and 405 answers. The
    // head-only ones also run before a body larger than the default limit is read, which is read
    // only when they all let the request on.
    std::vector<http::Layer> layers{
        request_log_layer,
        gzip_layer,
        open_api::open_api_layer(pool),
        http::head_only(auth::action_header_layer()),
        http::head_only(auth::readonly_guard_layer(pool)),
        http::head_only(auth::large_body_guard_layer(pool)),
    };
    return http::Application(build_routes(pool, settings), std::move(layers));
}

// The functions are stored here, not called; the router is built only when start-up calls
// build_router with its pool and settings.
System system() {
    System s;
    s.build_router = build_router;
    s.install_web_front_end = windows_web::install_web_front_end;
    s.after_schema = org_modules::invalidate_org_modules_cache;
    // The task takes the pool by value and moves it on, so the loop has a handle of its own. The
    // expiry of stranger captures is passed in as an argument, which lets the core loop run it
    // without including that area.
    s.background_tasks = {
        {"retention",
         [](db::DbPool pool) { retention::run_retention_loop(std::move(pool), {ta::strangers::expire_stranger_captures}); }},
    };
    return s;
}

}  // namespace tessaro::app
