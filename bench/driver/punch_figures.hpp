#pragma once
// The punch figures: punches per second through record_punch from many concurrent callers, each
// punch with its own event id, for the employees of the large organisation, with the statements
// each punch costs and the callers' resident memory; beside pgbench's TPC-B-like transaction and the
// punch reference script (the statements one punch needs, as plain SQL) at the same number of
// clients.

#include <string>

#include "driver/group.hpp"

namespace tessaro::bench {

// "punch.record" against "ref.tpcb", the same figure against "ref.punch_reference", and the
// callers' peak memory "memory.punch_callers".
FigureGroup punch_figures();

// The punch reference workload's tables (`--punch-reference-setup`), made afresh in pgbench's
// database; an error text, empty on success.
std::string set_up_punch_reference(const Options& o);

}  // namespace tessaro::bench
