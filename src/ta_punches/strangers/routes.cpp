/*
 * Binds the paths under /api/ta/strangers to their handlers. Nothing here checks the caller;
 * handlers such as list_strangers and delete_stranger resolve the session and test the permission
 * themselves.
 */
#include "ta_punches/strangers/routes.hpp"

#include "ta_punches/strangers/stranger_delete.hpp"
#include "ta_punches/strangers/stranger_list.hpp"
#include "ta_punches/strangers/stranger_retention.hpp"
#include "ta_punches/strangers/stranger_review.hpp"
#include "ta_punches/strangers/stranger_snapshot.hpp"
#include "ta_punches/strangers/stranger_stats.hpp"

namespace tessaro::ta::strangers {

// The placeholder name matters: delete_stranger reads its path parameter as "id", so renaming {id}
// here would break that lookup.
void register_routes(Routes& routes) {
    routes.get("/api/ta/strangers", list_strangers)
        .get("/api/ta/strangers/stats", get_stranger_stats)
        .get("/api/ta/strangers/{id}/snapshot", get_stranger_snapshot)
        .post("/api/ta/strangers/{id}/review", review_stranger)
        .post("/api/ta/strangers/batch-review", batch_review_strangers)
        .del("/api/ta/strangers/{id}", delete_stranger)
        .post("/api/ta/strangers/batch-delete", batch_delete_strangers)
        .get("/api/ta/strangers/retention", get_stranger_retention)
        .put("/api/ta/strangers/retention", update_stranger_retention)
        .post("/api/ta/strangers/retention/sweep", sweep_stranger_retention);
}

}  // namespace tessaro::ta::strangers
