#pragma once
// The request layer that lets the console's routes be called with an API key, and that makes sure
// every open or legacy call with a known key leaves one call-log row.
//
// A request with a key candidate and no forwarding header gets the connection's peer address as
// "x-real-ip". Under "/api/open/v1/" and "/apikey.php/" the routes check their keys themselves; the
// layer only logs a call whose route wrote no row. Other paths under "/api/" called with a key (an
// "x-api-key" header, or a Bearer value with the key prefix) are checked here against the key, the
// route map and its scope, and the acting employee; the route then runs under that employee's
// identity, marked ApiKeyAuthenticated, and the call is logged under its route class. Requests
// without a key, and console Bearer sessions, pass untouched.
//
// It is a head-stage layer: it also runs before a large body is read, so that a key call that
// would be refused is refused without reading it.

#include "core/db/pool.hpp"
#include "core/http/router.hpp"

namespace tessaro::open_api {

// Bytes of a failed answer read for its log row's code and message; the whole answer is sent.
inline constexpr std::size_t kLoggedBodyLimit = 32768;

http::Layer open_api_layer(db::DbPool pool);

}  // namespace tessaro::open_api
