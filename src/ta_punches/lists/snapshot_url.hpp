#pragma once
// The capture photo link of a punch as the console shows it: photos kept in the legacy media store are
// served through the punch's own snapshot route, a path on this server is kept, and any other link
// (another host, which the browser would fetch from there) is not handed to the console.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::ta {

// The stored text trimmed; empty stays empty.
std::string normalize_snapshot_url(std::int64_t punch_id, std::string_view stored);

}  // namespace tessaro::ta
