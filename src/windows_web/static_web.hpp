#pragma once
// The web front end: a single-page application served from a folder. Paths without a file extension
// get "index.html"; files under "assets/" are cached for 30 days, everything else is revalidated.
// Paths that could leave the folder, reach hidden or server files, or name the API answer 404 with an
// empty body; methods other than GET and HEAD answer 405. The folder is read afresh on every request.

#include <string>
#include <string_view>

#include "core/http/router.hpp"

namespace tessaro::windows_web {

http::Response serve_static_web(const std::string& web_dir, const http::Request& req);

// The content type of a file by its extension (lower case only); "application/octet-stream" otherwise.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace tessaro::windows_web
