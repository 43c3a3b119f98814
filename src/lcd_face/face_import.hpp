#pragma once
// The face archive import (POST /api/users/faces/import): a multipart form carrying one ZIP of photos
// named after the employees, with optional quality hints from the browser. Every photo is matched to
// an account by its file name, checked by the photo rule and stored with the source batch_import, all
// in one transaction with one audit row; the answer counts the photos and gives one result row for
// each photo tried.

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/multipart.hpp"
#include "core/json.hpp"

namespace tessaro::lcd_face {

inline constexpr std::size_t kMaxFaceArchiveBytes = 64 * 1024 * 1024;
inline constexpr std::uint64_t kMaxFaceArchiveUnpackedBytes = 128 * 1024 * 1024;

Result<http::Response> import_face_zip_route(http::Request& req, const db::DbPool& pool);

// The import's work on an opened form; its answer object, or the refusal.
Result<Json> import_face_zip(http::MultipartForm& form, const auth::ResolvedIdentity& who, const db::DbPool& pool);

}  // namespace tessaro::lcd_face
