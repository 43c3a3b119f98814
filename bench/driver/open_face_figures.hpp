#pragma once
// The open face batch figures: 50 photos of 2 MiB each uploaded through POST /api/open/v1/faces/batch
// with an API key, for employees of the large organisation, with how far tessaro's resident memory rose
// above its start while they went in. The route takes 32 MiB of body, which holds at most 11 such
// photos as Base64, so the 50 go in 5 batches of 10, one after another.

#include <string>

#include "core/db/pool.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Issues a key for the administrator of `large_token`'s organisation and adds "faces.open_batch" and
// "memory.faces_open_batch". Returns an error text, or "" when every batch saved all of its photos.
std::string measure_open_face_batch(const Options& o, const db::DbPool& pool, const std::string& large_token,
                                    Report& report);

}  // namespace tessaro::bench
