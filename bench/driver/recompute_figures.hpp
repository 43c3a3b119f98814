#pragma once
// The bulk recompute figure: POST /api/ta/daily/recompute of today in the large organisation, in
// employee-days per second, beside pgbench's TPC-B-like transaction with as many clients as the
// recompute runs workers, and tessaro's peak memory meanwhile.

#include "driver/group.hpp"

namespace tessaro::bench {

// "recompute.large" against "ref.tpcb_recompute", and the peak memory "memory.recompute".
FigureGroup recompute_figures();

}  // namespace tessaro::bench
