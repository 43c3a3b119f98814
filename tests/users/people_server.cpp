/*
 * Builds test rows directly in the shared database and reads results back from it, so that the
 * tests check the routes against the tables and not just against the answers. A test first makes
 * roles and accounts, then signs one in with console_of, sends requests, and looks at the rows.
 */
#include "users/people_server.hpp"

#include "support/shared_db.hpp"

namespace tessaro::testing {

TestDatabase& PeopleRoutes::db() { return shared_database(); }
ServerProcess& PeopleRoutes::server() { return shared_server(); }

// Each call adds a session row without going through a login, so sessions() counts one more for
// that user.
Console PeopleRoutes::console_of(int user) { return Console(server().client(), insert_session(db(), user)); }

int PeopleRoutes::member(int org, const std::string& name, int role, int department, int is_delete) {
    return insert_account(db(), {.org_num = org, .username = name, .real_name = name, .role_id = role,
                                 .is_delete = is_delete, .department_id = department});
}

int PeopleRoutes::administrator(int org, const std::string& rules, int* role) {
    int r = insert_role(db(), {.org_num = org, .title = "管理员" + rules, .rules = rules, .scope = 2});
    if (role) *role = r;
    // The role id in the username keeps several administrators of one organisation apart.
    return insert_account(db(), {.org_num = org, .username = "admin" + std::to_string(r), .role_id = r});
}

// The expression goes into the SELECT as it is, so SQL such as "left(password, 6)" works too.
std::string PeopleRoutes::account(int user, const std::string& expr) {
    return db().scalar("SELECT " + expr + " FROM vorn_common.think_admin WHERE id = " + std::to_string(user));
}

std::string PeopleRoutes::audit(int org) {
    // Ordering by id gives the rows in the order they were written. With no rows string_agg yields
    // NULL, which the tests expect to read as "".
    return db().scalar("SELECT string_agg(action || ':' || resource_id, ',' ORDER BY id) FROM ruvodev_native.audit "
                       "WHERE org = " + std::to_string(org));
}

std::string PeopleRoutes::sessions(int user) {
    return db().scalar("SELECT count(*) FROM ruvodev_native.sessions WHERE uid = " + std::to_string(user));
}

std::string PeopleRoutes::profile_version(int user) {
    return account(user, "ruvodev_native.user_profile_version(id, org_num, real_name, nickname, phone, email, "
                         "department_id, groupid, card)");
}

}  // namespace tessaro::testing
