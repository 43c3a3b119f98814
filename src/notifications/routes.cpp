/*
 * Binds the inbox list, its unread count and the marking of rows as read to their handlers.
 */
#include "notifications/routes.hpp"

#include "notifications/notifications.hpp"

namespace tessaro::notifications {

void register_routes(Routes& routes) {
    routes.get("/api/notifications", list_notifications)
        .get("/api/notifications/unread", count_unread_notifications)
        .post("/api/notifications/read", mark_notifications_read);
}

}  // namespace tessaro::notifications
