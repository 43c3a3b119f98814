#pragma once
// The public origin: the scheme, host and port under which the site is reached from outside, for the
// links the console builds. An administrator may store it per organisation; the machine's operator
// may set it in the environment (RUVODEV_PUBLIC_ORIGIN, then RUVODEV_LCD_PUBLIC_ORIGIN); failing both
// it is derived from the request as a reverse proxy or the browser named the host, unless that host
// is private or local.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/headers.hpp"
#include "core/json.hpp"

namespace tessaro::public_origin {

// An http or https URL with a host and nothing after the root, as its ASCII origin (default port
// dropped, host in lower case and ASCII form); none for anything else. Idempotent.
std::optional<std::string> normalize_origin(std::string_view text);

// Whether the text is a URL whose host is private or local; false for text that is no URL.
bool is_private_origin(std::string_view text);

// The first comma-separated item of the header's first value, trimmed; none when missing, empty or
// not visible ASCII.
std::optional<std::string> first_header_item(const http::Headers& headers, std::string_view name);

// The origin the request arrived on: the forwarded scheme (http unless "https") with the forwarded
// host, else the Host header; none when neither gives a valid origin.
std::optional<std::string> forwarded_origin(const http::Headers& headers);

// The environment's origin and the name of the variable that gave it.
std::optional<std::pair<std::string, std::string>> env_public_origin();

Result<std::optional<std::string>> load_site_public_origin(const db::DbPool& pool, std::int32_t org_num);

// The origin in force for links; never fails (a database error counts as no stored origin).
std::optional<std::string> resolve_public_origin(const db::DbPool& pool, std::int32_t org_num,
                                                 const http::Headers& headers);

// The settings answer: every source, the one in force and where it came from.
Result<Json> get_public_origin(const db::DbPool& pool, std::int32_t org_num, const http::Headers& headers,
                               bool can_manage);

}  // namespace tessaro::public_origin
