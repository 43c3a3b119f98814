#include "users/workbook_server.hpp"

#include <functional>

namespace tessaro::testing {

namespace {

// One database and one server for the whole program, stopped after the last test.
class SharedServer : public ::testing::Environment {
public:
    static inline std::function<void()> stop;
    void TearDown() override {
        if (stop) stop();
    }
};
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SharedServer);

}  // namespace

void WorkbookRoutes::SetUpTestSuite() {
    if (db_) return;
    db_ = new TestDatabase();
    server_ = ServerProcess::start(db_->url());
    SharedServer::stop = [] {
        server_.reset();
        delete db_;
        db_ = nullptr;
    };
    db().exec("INSERT INTO vorn_common.think_organization (org_num, org_name, oid) VALUES (" + std::to_string(kOrg) +
              ", '砺衡测试', 'oid-31')");
    department_ = insert_department(db(), {.org_num = kOrg, .name = "研发中心"});
    admin_role_ = insert_role(db(), {.org_num = kOrg, .title = "管理员", .rules = "30", .scope = 2});
    member_role_ = insert_role(db(), {.org_num = kOrg, .title = "一般用户", .rules = "", .scope = 0});
    admin_ = insert_user(db(), {.org_num = kOrg, .username = "admin", .real_name = "管理员", .role_id = admin_role_,
                                .department_id = department_});
}

int WorkbookRoutes::member(const std::string& name, int role, int department, int org) {
    return insert_user(db(), {.org_num = org, .username = name, .real_name = name, .role_id = role,
                              .department_id = department});
}

std::string WorkbookRoutes::audit_rows(int org) {
    return db().scalar("SELECT coalesce(string_agg(action || ':' || resource_id, ',' ORDER BY id), '') "
                       "FROM ruvodev_native.audit WHERE org = " + std::to_string(org));
}

std::pair<std::string, std::string> form_body(const std::vector<std::pair<std::string, std::string>>& parts) {
    const std::string boundary = "----tessaroFormBoundary7MA4YWxk";
    std::string body;
    for (const auto& [name, content] : parts)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"; filename=\"upload.xlsx\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

}  // namespace tessaro::testing
