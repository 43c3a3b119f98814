#pragma once
// The capture photo of one punch from the server's legacy media store, for users who may see the
// punch's employee; every view is audited. Only image types are served for display: anything else
// that was stored goes out as a download the browser does not render.

#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta {

// GET /api/ta/punches/{id}/snapshot.
Result<http::Response> get_punch_snapshot(http::Request& req, const db::DbPool& pool);

// The content type a stored media type is served with, and whether it must be a download: a type that
// is no valid header value counts as "image/jpeg"; a type that is not an image (or is SVG, which can
// carry script) is served as "application/octet-stream".
struct SnapshotType {
    std::string content_type;
    bool download = false;
};
SnapshotType snapshot_type_of(std::string_view stored_mime_type);

// A stored picture as an answer: served with snapshot_type_of its stored type, as a download named
// `download_name` when it must not be rendered, privately cacheable for an hour and never sniffed.
http::Response stored_picture_response(std::string_view stored_mime_type, std::string bytes,
                                       std::string_view download_name);

}  // namespace tessaro::ta
