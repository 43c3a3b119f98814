/*
 * Binds the module settings paths to their handlers: reading and saving share one path and differ
 * by method, while the two connection tests are POST routes; with_settings wraps each handler
 * before it is registered.
 */
#include "org_modules/routes.hpp"

#include "org_modules/llm_probe.hpp"
#include "org_modules/modules_payload.hpp"
#include "org_modules/modules_save.hpp"
#include "org_modules/speech_probe.hpp"

namespace tessaro::org_modules {

void register_routes(Routes& routes) {
    routes.get("/api/settings/modules", routes.with_settings(get_org_modules))
        .put("/api/settings/modules", routes.with_settings(save_org_modules_route))
        .post("/api/settings/modules/test-asr", routes.with_settings(test_asr_endpoint))
        .post("/api/settings/modules/test-llm", routes.with_settings(test_llm_endpoint));
}

}  // namespace tessaro::org_modules
