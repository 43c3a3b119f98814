/*
 * Binds paths and HTTP methods to handlers, so that one path such as /api/users can serve creation
 * and deletion through different functions.
 */
#include "users/routes.hpp"

#include "users/account_creation.hpp"
#include "users/availability.hpp"
#include "users/common_areas.hpp"
#include "users/member_defaults.hpp"
#include "users/photo_extraction.hpp"
#include "users/profile_update.hpp"
#include "users/removal.hpp"
#include "users/user_export.hpp"
#include "users/user_import.hpp"

namespace tessaro::users {

void register_routes(Routes& admin) {
    admin.post("/api/users", create_user_route);
    admin.del("/api/users", delete_users);
    // Passes a body limit of its own, as does the workbook upload below; the other routes pass
    // none.
    admin.post("/api/users/import", apply_user_import_route, kUserImportBodyLimit);
    admin.get("/api/users/export-xlsx", export_users_xlsx);
    admin.post("/api/users/extract-xlsx-photos", extract_xlsx_photos, kWorkbookUploadLimit);
    admin.post("/api/users/transfer", transfer_users);
    admin.get("/api/users/roles", list_assignable_roles);
    admin.put("/api/users/{id}/availability", update_user_availability);
    // The handler looks the account up in the path by the name id, so the placeholder must keep
    // that name.
    admin.put("/api/users/{id}/profile", update_user_profile_route);
    admin.put("/api/users/{id}/password", reset_user_password);
    admin.get("/api/settings/user-defaults", get_user_defaults);
    admin.put("/api/settings/user-defaults", update_user_defaults);
}

void register_core_routes(Routes& core) { core.get("/api/session/areas", list_session_areas); }

}  // namespace tessaro::users
