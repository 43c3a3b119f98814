#pragma once
// The staff picker of the roster page: the active employees the actor may see, filtered like the
// roster grid and paged, each marked with whether it has a roster cell in the window, beside the
// department tree of the actor's scope with head counts; or every matching employee at once (at most
// 5000) without paging. And the rule that cuts a pasted list of people into search tokens.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"
#include "ta_shifts/roster/roster_query.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

inline constexpr std::size_t kAllMatchingStaff = 5000;

// The answer object of the picker. A database failure is 500 "数据操作失败".
Result<Json> list_roster_staff(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                               const StaffPickerQuery& query, const Clock& clock);

// GET /api/ta/schedules/staff-picker: any signed-in user; the scope limits what is shown.
Result<http::Response> list_roster_staff_route(http::Request& req, const db::DbPool& pool, const Clock& clock);

// The tokens of a pasted text, in its order: pieces between line breaks, tabs, commas and semicolons
// (also the full-width comma and semicolon and the ideographic comma) and runs of white space, each
// without the "@" signs in front. A token whose lower-case form is already in `taken` is skipped, and
// every yielded one is added to it; at most `wanted` tokens.
std::vector<std::string> split_paste_tokens(std::string_view text, std::unordered_set<std::string>& taken,
                                            std::size_t wanted);

}  // namespace tessaro::ta
