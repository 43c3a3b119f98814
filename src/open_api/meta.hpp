#pragma once
// GET /api/open/v1/meta: lets a calling system test its key and see what it is (organisation, name,
// visible prefix, platform, scopes) and whom the call acts for. Any usable key passes, whatever its
// scopes.

#include "open_api/open_routes.hpp"

namespace tessaro::open_api {

OpenResult<OpenAnswer> get_open_api_meta_body(const OpenCall& call);

}  // namespace tessaro::open_api
