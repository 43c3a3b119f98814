#pragma once
// The console users' in-app inbox: a newest-first list in pages of 20 with a cursor, filters by
// category and by unread, the unread count of the badge, and marking one notification or all of them
// read. Every operation sees only the caller's own rows (the caller's organisation and user id); no
// permission beyond a valid session is needed. A notification is an "action" when it is about a
// decision or its title names one of the eight kinds of task, otherwise "ruvodev".

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::notifications {

inline constexpr std::size_t kPageSize = 20;

// The caller's unread rows.
Result<std::int64_t> query_unread_notification_count(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id);

// GET "/api/notifications": {"rows", "next", "unread"}; "unread" counts the whole inbox.
Result<http::Response> list_notifications(http::Request& req, const db::DbPool& pool);
// GET "/api/notifications/unread": {"unread"}.
Result<http::Response> count_unread_notifications(http::Request& req, const db::DbPool& pool);
// POST "/api/notifications/read" with {"scope": "All"} or {"scope": "One", "id": "<id>"}: {"unread"}.
// Another user's notification, an unknown id and a read row change nothing and are no error.
Result<http::Response> mark_notifications_read(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::notifications
