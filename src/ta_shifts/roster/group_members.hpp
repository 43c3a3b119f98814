#pragma once
// The employees that attendance groups cover: the users a group lists, and every active employee of
// the departments it lists with their active sub-departments; a group that lists neither covers every
// active employee of the organisation. Disabled groups resolve like enabled ones.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

// No value (no restriction, and no query) when no id is above 0; otherwise the distinct member ids in
// no defined order, an empty list letting nobody through. Listed users count as stored (deleted or
// disabled ones included) unless a whole-organisation group is among the groups. Not limited to any
// actor's scope: callers intersect it with their own employee query. At most three queries.
Result<std::optional<std::vector<std::int32_t>>> resolve_group_members(const db::DbPool& pool, std::int32_t org_num,
                                                                      const std::vector<std::int64_t>& group_ids);

}  // namespace tessaro::ta
