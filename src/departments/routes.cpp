/*
 * Binds creation, deletion and update of departments to their console paths; deletion uses the
 * collection path, without an id in it.
 */
#include "departments/routes.hpp"

#include "departments/department_delete.hpp"
#include "departments/department_save.hpp"

namespace tessaro::departments {

void register_routes(Routes& admin) {
    admin.post("/api/departments", create_department_route);
    admin.del("/api/departments", delete_departments);
    admin.put("/api/departments/{id}", update_department_route);
}

}  // namespace tessaro::departments
