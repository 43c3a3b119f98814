#pragma once
// Two read-only views of the console's face library pages: the counts of the organisation's
// accounts by the state and source of their photo with the library's highest revision, and the
// 100 newest face recognition events with the names of their room and matched account. Both need
// the user-management rule.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::lcd_face {

Result<http::Response> get_face_library_summary(http::Request& req, const db::DbPool& pool);
Result<http::Response> list_face_recognition_events(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::lcd_face
