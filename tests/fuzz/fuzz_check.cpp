/*
 * Turns a false condition into a line on stderr and an abort, and builds on that a check of
 * refusal responses that stops at the first broken rule.
 */
#include "fuzz/fuzz_check.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tessaro::fuzz {

void require(bool ok, std::string_view what) {
    if (ok) return;
    // The precision bounds the print, since a string_view need not end in NUL.
    std::fprintf(stderr, "broken expectation: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

void require_well_formed_refusal(const http::Response& r) {
    require(r.status >= 400 && r.status < 500, "a refusal has a status of 4xx");
    require(!r.stream, "a refusal is held in memory");
    require(text::is_valid_utf8(r.body), "the refusal's text is valid UTF-8");
    std::string_view type = r.headers.get("content-type");
    if (type == http::kJsonType) require(Json::accept(r.body), "a JSON refusal is valid JSON");
}

}  // namespace tessaro::fuzz
