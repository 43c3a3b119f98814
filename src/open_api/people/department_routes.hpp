#pragma once
// The open department operations: the active tree in one answer, create (or rewrite by external id),
// update by reference, soft delete of an empty department, and the batch upsert of up to 500
// departments with their parents. Every writer checks the department right first and changes the
// tree in one transaction under the organisation's department lock, the same lock the console's
// department writers take, so no two writers of one organisation interleave; each raises
// "org.department.changed" after its commit.

#include <string>

#include "open_api/open_routes.hpp"
#include "open_api/people/people_records.hpp"

namespace tessaro::open_api::people {

OpenResult<OpenAnswer> list_open_departments_body(const OpenCall& call);
OpenResult<OpenAnswer> create_open_department_body(const OpenCall& call, OpenDeptInput input);
OpenResult<OpenAnswer> update_open_department_body(const OpenCall& call, std::string ref, OpenDeptInput input);
OpenResult<OpenAnswer> delete_open_department_body(const OpenCall& call, std::string ref);

// The batch as one transaction: pass 1 writes the items in order (an item's parent_id must be an
// active department that does not lie below it), pass 2 hangs the items under the parents named by
// external id, each link in a savepoint of its own. Answers 200 with one result per item.
OpenResult<OpenAnswer> batch_upsert_open_departments_body(const auth::ResolvedIdentity& identity,
                                                          std::int32_t org_num,
                                                          const std::vector<OpenDeptInput>& items,
                                                          const db::DbPool& pool);

}  // namespace tessaro::open_api::people
