#pragma once
// The HTTP figures: wrk loads against tessaro's routes, against the minimal Beast server (with
// tessaro's threads, and with one thread per core) and pgbench select-only at the same number of
// clients, with the statements each request costs and tessaro's resident memory while they run.

#include "driver/group.hpp"

namespace tessaro::bench {

// "http.no_database" against the minimal server with a thread per core, "http.health" and
// "http.session" against pgbench select-only; the peak memory "memory.http".
FigureGroup http_figures();

}  // namespace tessaro::bench
