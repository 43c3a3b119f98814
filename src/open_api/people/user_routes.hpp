#pragma once
// The open employee operations: the list paged by id cursor, one employee by reference, the resolve
// for access decisions, create, update, delete and the batch upsert of up to 500 employees. Writers
// act through the people area's own account writer and guards (account creation, the management
// locks, the department and role checks, the removal guard with the organisation's administrator
// lock), so an open write can do nothing that the console would refuse the same employee.

#include <string>

#include "open_api/open_routes.hpp"
#include "open_api/people/people_records.hpp"

namespace tessaro::open_api::people {

OpenResult<OpenAnswer> list_open_users_body(const OpenCall& call, OpenUsersQuery query);
OpenResult<OpenAnswer> get_open_user_body(const OpenCall& call, std::string ref);
OpenResult<OpenAnswer> resolve_open_user_body(const OpenCall& call, OpenUserResolveQuery query);
OpenResult<OpenAnswer> create_open_user_body(const OpenCall& call, OpenCreateUserInput input);
OpenResult<OpenAnswer> update_open_user_body(const OpenCall& call, std::string ref, OpenUpdateUserInput input);
OpenResult<OpenAnswer> delete_open_user_body(const OpenCall& call, std::string ref);
OpenResult<OpenAnswer> batch_upsert_open_users_body(const OpenCall& call, BatchUpsertUsersInput input);

}  // namespace tessaro::open_api::people
