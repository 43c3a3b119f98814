#pragma once
// The device gateway figure: a fleet of fake terminals speaks the gateway protocol to tessaro over
// HTTP as terminals do all day (heartbeat, face-sync pages with photos and a photo fetch with
// If-None-Match when the library changed, a batch of punches, the sign-back confirmation, commands and
// their acknowledgement), one terminal per punch caller, while the library changes and commands are
// queued in the background. It gives the punches per second and the latency of the punch batches,
// beside the punch reference transaction replayed by pgbench with as many clients on the same cluster.

#include <string>

#include "core/db/pool.hpp"
#include "driver/group.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Registers the fleet's terminals in the large organisation (with `large_token`), adds the reference
// "ref.punch_reference" and the figures "gateway.punch" (against `tpcb_reference`) and
// "gateway.punch_vs_reference". Returns an error text, or "".
std::string measure_gateway(const Options& o, const db::DbPool& stats_pool, const std::string& large_token,
                            const std::string& tpcb_reference, Report& report);

// The same as a group of figures, against "ref.tpcb" (after the punches).
FigureGroup gateway_figures();

}  // namespace tessaro::bench
