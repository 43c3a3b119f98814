#pragma once
// What every fuzz target checks besides crashes: a broken expectation aborts with its text, which
// libFuzzer reports with the input that caused it.

#include <string_view>

#include "core/http/response.hpp"

namespace tessaro::fuzz {

// Aborts with `what` unless `ok`.
void require(bool ok, std::string_view what);

// An answer the readers give: plain text or JSON, its body valid UTF-8, a status that is not a
// server failure.
void require_well_formed_refusal(const http::Response& r);

}  // namespace tessaro::fuzz
