#pragma once
// The open interface's batch punch push: another system sends batches of 500 punches with an API key,
// several batches at once, each item one call of the punch intake. It gives the punches per second
// beside the device gateway's figure, and the latency of one batch.

#include <string>

#include "core/db/pool.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Issues a key with "attendance:write" for the administrator of `large_token`'s organisation and adds
// the figure "open_api.punch_batch" against "gateway.punch". Returns an error text, or "".
std::string measure_open_punch_batches(const Options& o, const db::DbPool& stats_pool, const std::string& large_token,
                                       Report& report);

}  // namespace tessaro::bench
