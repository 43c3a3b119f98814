#pragma once
// The two published documents of the open interface: the integration guide for people (Markdown,
// shown by the console) and the interface description for tools (OpenAPI 3.1, served to anyone with
// its "servers" entry set to the address the caller used). Both texts are fixed in the build.

#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::open_api {

// The guide, with CRLF line breaks.
const std::string& integration_guide();
// The description as built, without "servers".
const Json& openapi_template();
// The base address of the caller: "x-forwarded-host" (else "Host") behind "x-forwarded-proto" (else
// "http"); "/" when no usable host is given.
std::string openapi_server_url(const http::Headers& headers);

// GET /api/open/v1/openapi.json: no login, no key.
Result<http::Response> get_openapi_spec(http::Request& req, const db::DbPool& pool);
// GET /api/integrations/open-api-doc: administrators with the settings permission.
Result<http::Response> get_open_api_doc(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::open_api
