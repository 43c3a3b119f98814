#pragma once
// PUT "/api/settings/branding": the whole branding form of the caller's organisation in one request.
// The images are checked before anything is read; then, in one transaction under the organisation's
// settings lock, the form's version must still be the rows' version (409 otherwise), the title, the
// account suffixes, the entry code and the custom login domain are checked in that order, only the
// settings whose text changes are written, the entry code and domain go to the organisation's
// lifecycle row (their uniqueness across organisations rests on its unique indexes), and one audit
// row (settings.branding) is written when anything changed. A refusal at any step stores nothing.
// The answer is the branding as the signed-in views show it.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::branding {

// The rule of an organisation's entry code (already trimmed and lower-cased): 2 to 32 characters of
// "a"-"z", "0"-"9" and "-", beginning and ending with a letter or digit, and not a reserved word.
bool is_valid_org_code(std::string_view code);
// The rule of a custom login domain (already trimmed and lower-cased): at most 253 bytes, at least two
// labels of 1 to 63 characters of "a"-"z", "0"-"9" and "-" that begin and end with a letter or digit.
bool is_valid_custom_domain(std::string_view domain);

Result<http::Response> update_branding_settings(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::branding
