#pragma once
// The two layers of every route that protect writes. The action-header layer refuses a state-changing
// request that may ride on the browser's session cookie unless it carries "x-meeting-action: 1", which
// another site's page cannot add. The read-only guard refuses writes by a user whose roles are all
// read-only and hands every other session write the identity's write view.

#include <string_view>

#include "core/db/pool.hpp"
#include "core/http/router.hpp"

namespace tessaro::auth {

bool is_write_method(http::Method m);
bool action_header_exempt(std::string_view path);
bool readonly_guard_exempt(std::string_view path);

http::Layer action_header_layer();
http::Layer readonly_guard_layer(db::DbPool pool);

inline constexpr std::string_view kReadonlyRefusal = "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作";

}  // namespace tessaro::auth
