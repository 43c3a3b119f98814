#pragma once
// The package catalogue's other routes: the device types a package may be for, deletion, and
// publication, which keeps at most one published package per organisation and device type. Every
// route needs the administrator level and the package rule; the writers take the organisation's
// package lock, then the package row with the revision the client last saw.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::packages {

Result<http::Response> list_package_device_types(http::Request& req, const db::DbPool& pool);
Result<http::Response> delete_package(http::Request& req, const db::DbPool& pool);
Result<http::Response> set_package_publication(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::packages
