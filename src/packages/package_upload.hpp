#pragma once
// The one writer of the package catalogue's rows and files: a new package from an uploaded file
// (POST /api/packages), and the edit of a package's version, description and background, or the
// file of a version that has none (PUT /api/packages/{id}). The file is inspected on the blocking
// pool before any database work; the rows and one audit row are written in one transaction under the
// organisation's package lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/multipart.hpp"
#include "core/json.hpp"
#include "packages/package_inspection.hpp"

namespace tessaro::packages {

inline constexpr std::size_t kPackageBodyLimit = 130 * 1024 * 1024;

// A package file as the upload hands it on: its name as sent, the digest of its bytes and what the
// inspection found; the bytes stay where they arrived.
struct InspectedPackage {
    std::string file_name;
    std::string sha256;
    DetectedPackageInfo detected;
    std::string_view content;
};

// The inspection with the digest of the bytes; pure, for the blocking pool.
Result<InspectedPackage> inspect_apk_upload(std::string_view file_name, std::string_view content);

Result<http::Response> create_package_route(http::Request& req, const db::DbPool& pool);
Result<http::Response> update_package_route(http::Request& req, const db::DbPool& pool);

Result<Json> save_package(const auth::ResolvedIdentity& who, http::MultipartForm& form, const db::DbPool& pool,
                          std::optional<std::int32_t> package_id);

}  // namespace tessaro::packages
