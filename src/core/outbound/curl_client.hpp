#pragma once
// The outbound client on libcurl. Transfers run on easy handles kept in a small pool, each with its own
// cache of open connections, so that a handle that last talked to a peer is handed out again for that
// peer and its connection is reused; resolved names and TLS sessions are shared by all handles.

#include <memory>

#include "core/outbound/client.hpp"

namespace tessaro::outbound {

// A client of its own (tests use one to watch its connections apart from other users of the process).
std::unique_ptr<Client> make_curl_client();

}  // namespace tessaro::outbound
