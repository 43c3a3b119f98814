/*
 * Builds the accounts, pictures and request bodies that the face route tests send, and reads back
 * what the server stored. Accounts and roles are written straight to the database, so a test can
 * set up rights without going through the routes. The read helpers return one text value, which
 * lets a test compare several columns in a single assertion.
 */
#include "lcd_face/face_server.hpp"

#include "core/encoding.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {

int FaceRoutes::member(int org, const std::string& username, const std::string& real_name, int is_delete) {
    // The map lives as long as the process, so members of one organisation share a role across
    // tests. The role must therefore stay in the database between them.
    static std::map<int, int> roles;
    auto [it, fresh] = roles.emplace(org, 0);
    if (fresh) it->second = insert_role(db(), {.org_num = org, .title = "员工", .rules = "", .scope = 0});
    return insert_account(db(), {.org_num = org, .username = username, .real_name = real_name, .role_id = it->second,
                                 .is_delete = is_delete});
}

// Each call makes a new role, and its id in the username keeps the accounts apart even for equal
// rules and scope.
int FaceRoutes::manager(int org, const std::string& rules, int scope) {
    int role = insert_role(db(), {.org_num = org, .title = "角色" + rules + "/" + std::to_string(scope), .rules = rules,
                                  .scope = scope});
    return insert_account(db(), {.org_num = org, .username = "mgr" + std::to_string(role), .role_id = role});
}

std::string FaceRoutes::audit(int org) {
    // string_agg gives NULL over no rows; coalesce turns that into an empty string.
    return db().scalar("SELECT coalesce(string_agg(action || ':' || resource_id, ',' ORDER BY id), '') "
                       "FROM ruvodev_native.audit WHERE org = " + std::to_string(org));
}

// expr is pasted in as SQL, so it may be an expression over several columns.
std::string FaceRoutes::profile(int org, int user, const std::string& expr) {
    return db().scalar("SELECT " + expr + " FROM ruvodev_native.user_face_profiles WHERE org_num = " +
                       std::to_string(org) + " AND user_id = " + std::to_string(user));
}

std::string face_png(std::uint32_t width, std::uint32_t height, int variant) {
    std::string png = make_png(width, height);
    // Bytes after the image's end change its digest and nothing else.
    if (variant) png += "variant-" + std::to_string(variant);
    return png;
}

std::string data_url(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," + encoding::base64_encode(bytes);
}

std::pair<std::string, std::string> multipart_form(const std::vector<FormField>& fields) {
    // The boundary must not occur in any field's content, because nothing here checks for it.
    const std::string boundary = "----tessaroFaceForm1c9Xz";
    std::string body;
    for (const auto& f : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data";
        // An empty name or filename drops that parameter, so a test can send a part without a
        // name.
        if (!f.name.empty()) body += "; name=\"" + f.name + "\"";
        if (!f.filename.empty()) body += "; filename=\"" + f.filename + "\"";
        body += "\r\n\r\n" + f.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

}  // namespace tessaro::testing
