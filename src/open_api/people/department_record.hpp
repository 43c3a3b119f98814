#pragma once
// One department as the open department writers answer it, the insert of a new one, and the parent
// check every open department writer runs: a parent given by id or by external id must be an active department of the
// organisation, and the department being changed may not lie on its chain of parents (so no write
// makes a cycle). The parent check runs in the caller's transaction, under its department lock.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/json.hpp"
#include "open_api/envelope.hpp"

namespace tessaro::open_api::people {

// {"description", "external_id", "extra_json", "id", "member_count", "name", "org_num",
// "parent_external_id", "parent_id", "pid", "sort", "status", "updated_at"} of the department of that
// id in the organisation, whatever its status; none when there is no such row.
OpenResult<std::optional<Json>> load_open_department(const db::DbPool& pool, std::int32_t org_num,
                                                     std::int32_t department_id);

struct ParentRequest {
    std::optional<std::int32_t> parent_id;
    std::optional<std::string> parent_external_id;
    std::optional<std::int32_t> own_id;  // the department being changed; none for a new one
};

// The parent id to store (0: top level). A given id wins over the external id; an external id that
// names no active department gives the top level.
OpenResult<std::int32_t> resolve_parent_department(db::Executor& tx, std::int32_t org_num, const ParentRequest& request);

// Whether hanging `department_id` under `parent_id` keeps the tree free of cycles and the parent is an
// active department of the organisation.
db::DbResult<bool> parent_allowed(db::Executor& tx, std::int32_t org_num, std::int32_t parent_id,
                                  std::optional<std::int32_t> department_id);

// Stores a new active department of the organisation under `parent_id` (0: the top level); its id.
db::DbResult<std::int32_t> insert_open_department(db::Executor& tx, std::int32_t org_num, const std::string& oid,
                                                  std::int32_t parent_id, const std::string& name,
                                                  const std::string& description, std::int32_t sort,
                                                  const std::string& external_id, const std::string& extra_json_text);

}  // namespace tessaro::open_api::people
