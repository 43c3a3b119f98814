#pragma once
// A package's file and background image as the console downloads them. The file is served with a
// single byte range at most and streamed from the database a piece of at most 1 MiB at a time, each
// piece read only when the client has taken the one before, outside any transaction; so a package
// of any size costs one piece of memory, and a slow client holds no connection of the pool between
// pieces.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::packages {

inline constexpr std::int64_t kDownloadPieceBytes = 1024 * 1024;

Result<http::Response> download_package(http::Request& req, const db::DbPool& pool);
Result<http::Response> get_package_background(http::Request& req, const db::DbPool& pool);

// The attachment header of a download name: RFC 5987 form, every byte but ASCII letters and digits
// percent-encoded ("update.apk" is update%2Eapk).
std::string download_disposition(std::string_view name);

}  // namespace tessaro::packages
