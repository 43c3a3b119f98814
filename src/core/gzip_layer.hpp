#pragma once
// Compression of answers: a JSON, text (but not event-stream) or SVG body of 2048 bytes to 16 MiB
// is gzip-compressed at the fastest level when the client accepts gzip and the compressed form is
// smaller. Answers that already carry a content coding, partial answers (206), other types and small
// bodies pass untouched.
// A body of unknown length that turns out larger than 16 MiB goes out whole and uncompressed.

#include <optional>
#include <string>
#include <string_view>

#include "core/http/router.hpp"

namespace tessaro {

inline constexpr std::size_t kGzipMinBytes = 2048;
inline constexpr std::size_t kGzipMaxBytes = 16 * 1024 * 1024;

http::Response gzip_layer(http::Request& req, const http::Service& next);

// Whether "accept-encoding" names the gzip token (parameters, a zero quality included, do not matter).
bool accepts_gzip(const http::Headers& headers);

// One gzip member at deflate level 1; none when the encoder fails.
std::optional<std::string> gzip_compress(std::string_view bytes);

}  // namespace tessaro
