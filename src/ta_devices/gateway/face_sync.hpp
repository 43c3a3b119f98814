#pragma once
// The terminal's copy of the face library. The sync pages through the organisation's employees in the
// order of (face revision, user id) and tells the terminal per employee to add or replace the entry or
// to drop it, with the photo's digest and a link to the photo or the photo itself; the photo route
// serves one employee's photo bytes with a digest entity tag, so an unchanged photo is not sent twice.
//
// Paging follows a keyset cursor, and the face-profile writer makes an organisation's revisions commit
// in the order they are taken, so a terminal that keeps its cursor misses no change. A face push task
// of the device is closed only by a full pass that started at the beginning after the task was queued
// and then followed its own cursor to the last page: the device row remembers when such a pass began
// and where its next page starts.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta_devices {

// GET /api/ta/device-gateway/face-sync
Result<http::Response> sync_gateway_faces(http::Request& req, const db::DbPool& pool);
// GET /api/ta/device-gateway/face-photo/{user_id}
Result<http::Response> get_gateway_face_photo(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
