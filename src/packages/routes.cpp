/*
 * Binds the package paths to their handlers on the router it is given.
 */
#include "packages/routes.hpp"

#include "packages/package_catalogue.hpp"
#include "packages/package_download.hpp"
#include "packages/package_upload.hpp"

namespace tessaro::packages {

void register_routes(Routes& admin) {
    admin.get("/api/packages/types", list_package_device_types);
    // Both upload routes pass their own body limit of 130 MiB, which leaves 2 MiB beside an APK of
    // 128 MiB for metadata and part headers.
    admin.post("/api/packages", create_package_route, kPackageBodyLimit);
    admin.put("/api/packages/{id}", update_package_route, kPackageBodyLimit);
    admin.del("/api/packages/{id}", delete_package);
    admin.put("/api/packages/{id}/publication", set_package_publication);
    admin.get("/api/packages/{id}/download", download_package);
    admin.get("/api/packages/{id}/background", get_package_background);
}

}  // namespace tessaro::packages
