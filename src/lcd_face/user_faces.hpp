#pragma once
// The console routes on one user's face photo (upload, delete, fetch with the avatar as an optional
// substitute) and the quality verdicts that the browser's check sends for many photos at once. Users
// act on their own photo freely; another user's photo, and the verdicts, need the user-management
// rule. Every statement stays inside the caller's organisation.

#include <cstdint>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::lcd_face {

// The caller's own photo, or anyone's with rule 30 and role level 1 or 2.
Result<void> require_face_access(const auth::ResolvedIdentity& who, std::int32_t user_id);

Result<http::Response> upload_user_face(http::Request& req, const db::DbPool& pool);
Result<http::Response> delete_user_face(http::Request& req, const db::DbPool& pool);
Result<http::Response> get_user_face_photo(http::Request& req, const db::DbPool& pool);
Result<http::Response> update_face_quality_batch(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::lcd_face
