#pragma once
// Pasted staff lists matched to employees: each token of the text (names, accounts, employee numbers,
// phones, e-mail addresses, "@" mentions) looked up among the active employees the actor may see, by
// identifier first and then by display name, exactly and without regard to letter case.

#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta {

inline constexpr std::size_t kMaxPasteTokens = 2000;

struct MatchPasteInput {
    std::string text;
    TESSARO_FIELDS(MatchPasteInput, text)
};

// POST /api/ta/schedules/staff-picker/match-paste: "matched" (each employee once, in the order tokens
// first reached them), "ambiguous" (tokens naming several employees, with their candidates) and
// "unmatched" (tokens naming nobody). One query, none for a text without tokens.
Result<http::Response> match_pasted_staff(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
