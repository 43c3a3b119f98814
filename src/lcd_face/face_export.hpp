#pragma once
// The face library as one ZIP archive (GET /api/users/faces/export): one photo per account of the
// selection that has one, named account_name.ext, and last "manifest.csv", which lists every account
// of the selection with its face status, photo source and file name.
//
// The archive is streamed: the accounts are read page by page and each photo is written out as soon
// as it is read, so the answer costs a bounded amount of memory, about 8 MiB of photos in flight plus
// some 150 bytes of directory and manifest per account, however large the library. Its length is not
// known in advance, so the answer is sent chunked; a failure after the first bytes cuts the transfer.

#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::lcd_face {

Result<http::Response> export_face_photos(http::Request& req, const db::DbPool& pool);

// One part of a photo's file name: trimmed, characters that file systems refuse made "_", leading
// and trailing blanks, dots and underscores removed, at most 48 characters; "user" when nothing is
// left.
std::string face_file_name_part(std::string_view text);

}  // namespace tessaro::lcd_face
