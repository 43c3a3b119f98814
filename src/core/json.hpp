#pragma once
// JSON answers. nlohmann::json keeps object keys in ascending byte order, which is the order every
// handler-assembled answer uses; text is written compactly as UTF-8.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http/response.hpp"

namespace tessaro {

using Json = nlohmann::json;

// Compact UTF-8; invalid byte sequences in strings are replaced rather than failing the answer.
std::string dump_json(const Json& j);

http::Response json_response(const Json& j, std::uint16_t status = 200);

}  // namespace tessaro
