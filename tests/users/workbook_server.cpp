/*
 * Fills the test database with one organisation, its department, its two roles and its
 * administrator, and helps the route tests add accounts, read the audit trail and build upload
 * bodies. The ids stay in static members, so suites that run later in the same process reuse the
 * rows instead of inserting them again.
 */
#include "users/workbook_server.hpp"

namespace tessaro::testing {

void WorkbookRoutes::SetUpTestSuite() {
    // admin_ is set last, so a value other than 0 means that all the rows above it exist. Without
    // this check a second suite would insert organisation 31 again.
    if (admin_) return;
    insert_organisation(db(), {.org_num = kOrg, .name = "砺衡测试", .oid = "oid-31"});
    department_ = insert_department(db(), {.org_num = kOrg, .name = "研发中心"});
    admin_role_ = insert_role(db(), {.org_num = kOrg, .title = "管理员", .rules = "30", .scope = 2});
    member_role_ = insert_role(db(), {.org_num = kOrg, .title = "一般用户", .rules = "", .scope = 0});
    admin_ = insert_account(db(), {.org_num = kOrg, .username = "admin", .real_name = "管理员", .role_id = admin_role_,
                                   .department_id = department_});
}

int WorkbookRoutes::member(const std::string& name, int role, int department, int org) {
    return insert_account(db(), {.org_num = org, .username = name, .real_name = name, .role_id = role,
                                 .department_id = department});
}

std::string WorkbookRoutes::audit_rows(int org) {
    // string_agg gives NULL when there are no rows; coalesce turns that into an empty text.
    // Ordering by id makes the order of the entries testable.
    return db().scalar("SELECT coalesce(string_agg(action || ':' || resource_id, ',' ORDER BY id), '') "
                       "FROM ruvodev_native.audit WHERE org = " + std::to_string(org));
}

std::pair<std::string, std::string> form_body(const std::vector<std::pair<std::string, std::string>>& parts) {
    const std::string boundary = "----tessaroFormBoundary7MA4YWxk";
    std::string body;
    // Each part is sent as a file upload. The content is appended as a std::string, so the zero
    // bytes of a zip archive survive.
    for (const auto& [name, content] : parts)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"; filename=\"upload.xlsx\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

}  // namespace tessaro::testing
