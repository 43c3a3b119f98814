#pragma once
// The API-key figures: one console read called with an API key beside the same read called with the
// administrator's session, so that what the key gate costs (its key lookup and its call-log row) shows
// as the ratio of the two.

#include <string>

#include "core/db/pool.hpp"
#include "driver/group.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Issues a key for the administrator of `token`'s organisation and adds the figures
// "open_api.session_read" and "open_api.key_read". Returns an error text, or "" when both loads ran.
std::string measure_open_api(const Options& o, const db::DbPool& pool, const std::string& token, Report& report);

// The same as a group of figures (after the HTTP figures, whose "ref.select_only" it uses).
FigureGroup open_api_figures();

}  // namespace tessaro::bench
