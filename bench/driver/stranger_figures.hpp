#pragma once
// The stranger retention figure: the purge of 100,000 expired captures with their pictures in an
// organisation of its own that also holds 1,000,000 punches, some of which link to the captures'
// pictures, run in batches on the database's 30 s statement limit.

#include <string>

#include "core/db/pool.hpp"
#include "driver/group.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Seeds the organisation, then adds "strangers.purge": the seconds the purge takes, with the
// captures and pictures deleted and the longest statement it ran. Returns an error text, or "".
std::string measure_stranger_purge(const Options& o, const db::DbPool& pool, Report& report);

// The same as a group of figures.
FigureGroup stranger_figures();

}  // namespace tessaro::bench
