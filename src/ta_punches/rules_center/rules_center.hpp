#pragma once
// The rules centre overview: an organisation's shifts, attendance groups and away policy, three cards
// of sentences restating the rules in force, three preset templates for the console, diagnostics of
// settings that contradict each other or the organisation's terminals, and the latest month locks.
// It only reads; every signed-in user may see it.

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/json.hpp"

namespace tessaro::ta {

// The answer object with the keys "away_policy", "groups", "period_locks", "plain_cards", "shifts",
// "templates" and "warnings".
Result<Json> get_rules_center(const db::DbPool& pool, const auth::ResolvedIdentity& who);

// GET /api/ta/rules/center.
Result<http::Response> get_rules_center_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
